// Window regions: a native window clipped to a rectangle with rounded corners.
//
// Windows cuts the corners with CreateRoundRectRgn and SetWindowRgn; X11 gives the window the same
// shape, pixel for pixel, through the Shape extension. The windows are those the toolkit reports
// (`winfo id`): an HWND on Windows, an X window id on X11.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

using NativeWindow = std::uintptr_t;

struct RegionRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const RegionRect&) const = default;
};

// The region CreateRoundRectRgn(left, top, right, bottom, ellipseWidth, ellipseHeight) makes, as
// bands of rows from the top: the corners are cut by an ellipse of ellipseWidth x ellipseHeight,
// and (as on Windows) the last column and the last row of the rectangle are left out. Ellipse
// sizes below 2 give the plain rectangle.
std::vector<RegionRect> RoundRectRegion(int left, int top, int right, int bottom, int ellipseWidth,
                                        int ellipseHeight);

// Clips `window` to RoundRectRegion(0, 0, width, height, ellipseWidth, ellipseHeight) and redraws
// it. On Windows: CreateRoundRectRgn and SetWindowRgn(window, region, TRUE), the region then
// belonging to the system; `display` is not used. On X11 (`display` an open Display*): the window's
// bounding shape, and the same shape on the client's top-level window when `window` fills it
// exactly (a toplevel's content window), so that the window manager and the screen see it.
// Nothing happens without a display or without the Shape extension; no result is examined.
void SetRoundRectRegion(void* display, NativeWindow window, int width, int height, int ellipseWidth,
                        int ellipseHeight);

// Clips a toplevel, whose content window (`winfo id`) is `window` and whose frame (`wm frame`) is
// `frame`, to RoundRectRegion(0, 0, width, height, ellipseWidth, ellipseHeight), where the screen
// sees it. Windows composes a toplevel from its frame, the wrapper window around the content: a
// region on the content alone only clips it inside the rectangular frame, and the corners show
// black. So the content gets the region as in SetRoundRectRegion, and so does the frame, cut to the
// frame's own window size (the same size for a borderless toplevel; with a system border the whole
// frame is rounded). On X11 this is SetRoundRectRegion (content and wrapper); `frame` is not used,
// as there `wm frame` names the window manager's decoration window once the window is managed.
void SetToplevelRoundRectRegion(void* display, NativeWindow window, NativeWindow frame, int width, int height,
                                int ellipseWidth, int ellipseHeight);

// The window's current region as rectangles in its own coordinates (for checks): on X11 its bounding
// shape (the whole window when it has none); on Windows GetWindowRgn's region (empty when it has
// none).
std::vector<RegionRect> WindowRegion(void* display, NativeWindow window);

}  // namespace platform
