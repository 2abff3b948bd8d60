// What the window of a flash holds while the firmware is written: the end of the session refused
// with a reason, and the flash's progress on the window's taskbar button.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/window_shape.h"

namespace platform {

class FlashWindow {
public:
    // `window`: the toolkit's `winfo id` window of the toplevel. Windows: on its frame window,
    // ShutdownBlockReasonCreate with `reason`, the end-of-session query (WM_QUERYENDSESSION)
    // refused and the taskbar button's progress (ITaskbarList3) shown as indeterminate. Elsewhere
    // nothing: the sleep and shutdown inhibitor covers the session.
    FlashWindow(NativeWindow window, const std::string& reason);
    ~FlashWindow();
    FlashWindow(const FlashWindow&) = delete;
    FlashWindow& operator=(const FlashWindow&) = delete;

    // The percentage on the taskbar button; nothing: indeterminate.
    void showProgress(std::optional<int> percent);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace platform
