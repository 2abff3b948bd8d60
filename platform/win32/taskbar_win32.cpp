/*
 * Gives a window's frame the extended style that earns it a taskbar button, and reads that style
 * back.
 */
#include <windows.h>

#include "platform/taskbar.h"

namespace platform {

void ShowInTaskbar(void*, NativeWindow window) {
    // The style belongs to the parent of the given window, not to the window itself.
    HWND frame = GetParent(reinterpret_cast<HWND>(window));
    LONG_PTR style = GetWindowLongPtrW(frame, GWL_EXSTYLE);
    style = (style & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW)) | WS_EX_APPWINDOW;
    SetWindowLongPtrW(frame, GWL_EXSTYLE, style);
}

std::uint64_t FrameExtendedStyle(NativeWindow window) {
    return static_cast<std::uint64_t>(GetWindowLongPtrW(GetParent(reinterpret_cast<HWND>(window)), GWL_EXSTYLE));
}

}  // namespace platform
