// The size of the primary screen in pixels.
#pragma once

namespace platform {

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// On X11 the default screen of the display named by $DISPLAY; on Windows the primary monitor
// (GetSystemMetrics SM_CXSCREEN / SM_CYSCREEN). {0, 0} when no display can be opened.
ScreenSize PrimaryScreenSize();

}  // namespace platform
