/*
 * Reads the primary screen's size in pixels and its horizontal DPI from Windows, with 0 for a DPI
 * that cannot be read.
 */
#include <windows.h>

#include "platform/screen.h"

namespace platform {

ScreenSize PrimaryScreenSize(void*) { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

double DisplayDpi(void*) {
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return 0;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 0;
}

}  // namespace platform
