// The taskbar style of a toplevel whose frame the system does not draw.
#pragma once

#include <cstdint>

#include "platform/window_shape.h"

namespace platform {

// Makes the window that frames `window` (the toolkit's `winfo id` window) one that the system lists
// in its taskbar. The caller withdraws and shows the toplevel again afterwards, so that the system
// takes the new style. No result is examined.
// Windows: the frame is GetParent(window); its extended style (GetWindowLongPtrW, GWL_EXSTYLE)
// loses WS_EX_TOOLWINDOW and gains WS_EX_APPWINDOW (SetWindowLongPtrW). `display` is not used.
// X11 (`display` an open Display*): the frame is the parent window (the client's top-level window);
// it becomes a managed window (not override-redirect) without decorations (Motif window-manager
// hints) and loses _NET_WM_STATE_SKIP_TASKBAR.
void ShowInTaskbar(void* display, NativeWindow window);

// The extended window style of the window that frames `window` (for checks); 0 on X11.
std::uint64_t FrameExtendedStyle(NativeWindow window);

}  // namespace platform
