// The size of the primary screen in pixels.
#pragma once

namespace platform {

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// On X11 the default screen of the display: of `display` (an open Display*) when given, else of
// the display named by $DISPLAY. On Windows the primary monitor (GetSystemMetrics SM_CXSCREEN /
// SM_CYSCREEN); `display` is not used. {0, 0} when no display can be opened.
ScreenSize PrimaryScreenSize(void* display = nullptr);

}  // namespace platform
