#include <X11/Xlib.h>

#include "platform/screen.h"

namespace platform {

ScreenSize PrimaryScreenSize() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return {};
    int screen = DefaultScreen(display);
    ScreenSize size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
    XCloseDisplay(display);
    return size;
}

}  // namespace platform
