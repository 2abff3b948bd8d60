// The size of the primary screen in pixels, and the resolution at which the desktop asks programs
// to draw.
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

// The display's resolution in dots per inch, as the desktop asks programs to draw at it.
// X11 (`display` an open Display*, else the display named by $DISPLAY): the Xft.dpi resource of
// the server's resource database when it is set to a number above 0 (what desktop environments set
// for their scaling), else the default screen's own (its width in pixels over its width in
// millimetres). Windows: the system DPI (LOGPIXELSX of the screen) as a DPI-aware program sees it;
// `display` is not used. 0 when nothing can be read.
double DisplayDpi(void* display = nullptr);

}  // namespace platform
