// Keeping a window alive while slow work runs: the work goes to a helper thread and this thread
// goes on serving toolkit events (repaints, timers) until it is done; a busy guard keeps the
// user's input and close requests away from the window meanwhile.
#pragma once

#include <functional>
#include <optional>

#include "tk/obj.h"

namespace tk {

// Runs `work` on a helper thread and serves events here until it has returned. An exception
// thrown by `work` is thrown again here. `work` must not touch the toolkit.
void ServeEventsWhile(const std::function<void()>& work);

template <class Fn>
auto ServeEventsWhileRunning(Fn&& fn) -> decltype(fn()) {
    std::optional<decltype(fn())> result;
    ServeEventsWhile([&] { result.emplace(fn()); });
    return std::move(*result);
}

// While held: the toplevel shows the busy cursor, takes no mouse or keyboard input (tk busy, with
// the focus moved to the busy window) and ignores close requests. All of it is undone on release.
class BusyGuard {
public:
    explicit BusyGuard(Obj toplevel);
    ~BusyGuard();
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    Obj toplevel_;
    Obj previousFocus_;
    Obj previousCloseHandler_;
    bool held_ = false;
};

}  // namespace tk
