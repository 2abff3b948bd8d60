/*
 * Cuts an X11 window to a rounded outline with the SHAPE extension, and reads a window's outline
 * back as rectangles. The bands from RoundRectRegion become the window's bounding shape, and its
 * parent gets the same shape when the window exactly covers that client top-level. With a null
 * display or no extension, setting does nothing and reading gives an empty list.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "platform/window_shape.h"

namespace platform {

namespace {

bool HasShapeExtension(Display* display) {
    int eventBase = 0, errorBase = 0;
    return XShapeQueryExtension(display, &eventBase, &errorBase);
}

// The parent of `window`, or None when it is the root or cannot be read.
Window ParentOf(Display* display, Window window) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
    if (children != nullptr) XFree(children);
    // The root counts as no parent, so the caller can never reshape the whole screen.
    return parent == root ? None : parent;
}

// True when `parent` is a client's top-level window (it carries WM_CLASS) that `window` fills
// exactly from its origin: the toolkit's content window of a toplevel.
bool FillsClientTopLevel(Display* display, Window window, Window parent) {
    XClassHint hint{};
    if (!XGetClassHint(display, parent, &hint)) return false;
    XFree(hint.res_name);
    XFree(hint.res_class);
    XWindowAttributes inner{}, outer{};
    if (!XGetWindowAttributes(display, window, &inner) || !XGetWindowAttributes(display, parent, &outer)) return false;
    // Position is relative to the parent: 400x300 at (0,0) in a 400x300 parent passes, but at
    // (0,24) it fails.
    return inner.x == 0 && inner.y == 0 && inner.width == outer.width && inner.height == outer.height;
}

}  // namespace

void SetRoundRectRegion(void* openDisplay, NativeWindow nativeWindow, int width, int height, int ellipseWidth,
                        int ellipseHeight) {
    auto* display = static_cast<Display*>(openDisplay);
    if (display == nullptr || !HasShapeExtension(display)) return;
    std::vector<XRectangle> rectangles;
    for (const RegionRect& band : RoundRectRegion(0, 0, width, height, ellipseWidth, ellipseHeight)) {
        // XRectangle has 16-bit fields, so positions must stay within 32767 and sizes within
        // 65535.
        rectangles.push_back({static_cast<short>(band.x), static_cast<short>(band.y),
                              static_cast<unsigned short>(band.width), static_cast<unsigned short>(band.height)});
    }
    const auto window = static_cast<Window>(nativeWindow);
    const int count = static_cast<int>(rectangles.size());
    // ShapeSet replaces any earlier shape. YXBanded promises rows sorted from top to bottom, which
    // RoundRectRegion's order keeps. A width or height of 0 or 1 yields no bands, and so an empty
    // shape.
    XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, rectangles.data(), count, ShapeSet, YXBanded);
    const Window parent = ParentOf(display, window);
    if (parent != None && FillsClientTopLevel(display, window, parent)) {
        // Both windows share origin and size, so the same rectangles fit unshifted.
        XShapeCombineRectangles(display, parent, ShapeBounding, 0, 0, rectangles.data(), count, ShapeSet, YXBanded);
    }
    XFlush(display);
}

// The unnamed second window is ignored, since SetRoundRectRegion asks the server for the parent.
void SetToplevelRoundRectRegion(void* display, NativeWindow window, NativeWindow, int width, int height,
                                int ellipseWidth, int ellipseHeight) {
    SetRoundRectRegion(display, window, width, height, ellipseWidth, ellipseHeight);
}

std::vector<RegionRect> WindowRegion(void* openDisplay, NativeWindow nativeWindow) {
    auto* display = static_cast<Display*>(openDisplay);
    std::vector<RegionRect> result;
    if (display == nullptr || !HasShapeExtension(display)) return result;
    int count = 0, ordering = 0;
    XRectangle* rectangles =
        XShapeGetRectangles(display, static_cast<Window>(nativeWindow), ShapeBounding, &count, &ordering);
    for (int i = 0; i < count; ++i) {
        result.push_back({rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height});
    }
    if (rectangles != nullptr) XFree(rectangles);
    return result;
}

}  // namespace platform
