/*
 * Clips native windows to rounded rectangles and reads a window's region back as a list of
 * rectangles. For a toplevel, the single-window function runs first on the content and then on the
 * frame, the latter with the frame's own outer size. The display argument has no effect here.
 */
#include <windows.h>

#include "platform/window_shape.h"

namespace platform {

void SetRoundRectRegion(void*, NativeWindow window, int width, int height, int ellipseWidth, int ellipseHeight) {
    HRGN region = CreateRoundRectRgn(0, 0, width, height, ellipseWidth, ellipseHeight);
    // Once SetWindowRgn has taken the region, the system owns it.
    SetWindowRgn(reinterpret_cast<HWND>(window), region, TRUE);
}

void SetToplevelRoundRectRegion(void* display, NativeWindow window, NativeWindow frame, int width, int height,
                                int ellipseWidth, int ellipseHeight) {
    SetRoundRectRegion(display, window, width, height, ellipseWidth, ellipseHeight);
    RECT box{};
    // The content is clipped by now, so a return here skips only the frame.
    if (frame == 0 || frame == window || !GetWindowRect(reinterpret_cast<HWND>(frame), &box)) return;
    // GetWindowRect gives screen coordinates, while a region starts at the window's own corner:
    // left 100 and right 500 become width 400.
    SetRoundRectRegion(display, frame, box.right - box.left, box.bottom - box.top, ellipseWidth, ellipseHeight);
}

std::vector<RegionRect> WindowRegion(void*, NativeWindow window) {
    std::vector<RegionRect> result;
    // GetWindowRgn copies into a region that must already exist, hence this empty one.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    if (GetWindowRgn(reinterpret_cast<HWND>(window), region) != ERROR) {
        DWORD size = GetRegionData(region, 0, nullptr);
        std::vector<char> buffer(size);
        auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
        if (size != 0 && GetRegionData(region, size, data) == size) {
            const auto* rects = reinterpret_cast<const RECT*>(data->Buffer);
            for (DWORD i = 0; i < data->rdh.nCount; ++i) {
                result.push_back({static_cast<int>(rects[i].left), static_cast<int>(rects[i].top),
                                  static_cast<int>(rects[i].right - rects[i].left),
                                  static_cast<int>(rects[i].bottom - rects[i].top)});
            }
        }
    }
    DeleteObject(region);
    return result;
}

}  // namespace platform
