#include <X11/Xlib.h>

#include "platform/screen.h"

namespace platform {

ScreenSize PrimaryScreenSize(void* openDisplay) {
    // A connection the caller already has saves opening one (a round trip to the server).
    Display* display = openDisplay ? static_cast<Display*>(openDisplay) : XOpenDisplay(nullptr);
    if (display == nullptr) return {};
    int screen = DefaultScreen(display);
    ScreenSize size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
    if (openDisplay == nullptr) XCloseDisplay(display);
    return size;
}

}  // namespace platform
