#include <X11/Xlib.h>

#include <cstdlib>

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

double DisplayDpi(void* openDisplay) {
    Display* display = openDisplay ? static_cast<Display*>(openDisplay) : XOpenDisplay(nullptr);
    if (display == nullptr) return 0;
    double dpi = 0;
    // The resource database that the server held when the connection was opened (RESOURCE_MANAGER).
    if (const char* text = XGetDefault(display, "Xft", "dpi")) {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end != text && value > 0) dpi = value;
    }
    if (dpi == 0) {
        const int screen = DefaultScreen(display);
        const int millimetres = DisplayWidthMM(display, screen);
        if (millimetres > 0) dpi = DisplayWidth(display, screen) * 25.4 / millimetres;
    }
    if (openDisplay == nullptr) XCloseDisplay(display);
    return dpi;
}

}  // namespace platform
