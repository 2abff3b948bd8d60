/// @file
/// Keeping a window alive while slow work runs: the work goes to a helper thread and this thread
/// goes on serving toolkit events (repaints, timers) until it is done; a busy guard keeps the
/// user's input and close requests away from the window meanwhile.
#pragma once

#include <functional>
#include <optional>

#include "fun/tk/obj.h"

namespace tk {

/// Runs `work` on a helper thread and serves events here until it has returned. An exception
/// thrown by `work` is thrown again here. `work` must not touch the toolkit.
void ServeEventsWhile(const std::function<void()>& work);

/// ServeEventsWhile for work that gives a result: returns what `fn` returned.
template <class Fn>
auto ServeEventsWhileRunning(Fn&& fn) -> decltype(fn()) {
    std::optional<decltype(fn())> result;
    ServeEventsWhile([&] { result.emplace(fn()); });
    return std::move(*result);
}

/// While held, no user input reaches any widget of the program: key presses and releases, mouse
/// buttons, wheel, motion and pointer crossings are dropped before the toolkit dispatches them, so
/// neither bindings, traversal (Tab), accelerators nor widget commands run. Everything else
/// (repaints, timers, window-manager messages) is served as usual. Guards may nest; the filter goes
/// away with the last one. Then each window whose side of the pointer changed meanwhile gets the
/// last crossing it missed (queued, not run at once), so a widget the pointer left while input was
/// blocked no longer looks hovered and one it came to does; a window the pointer left and came
/// back to gets none.
class InputBlock {
public:
    InputBlock();
    ~InputBlock();
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;

    /// Whether a guard is held now.
    static bool Active() noexcept;
};

/// While held: the toplevel is busy (tk busy, with the focus moved to the busy window), takes no
/// user input (an InputBlock) and ignores close requests; it shows the busy cursor once it has been
/// busy for kBusyCursorDelay (a short run, such as a start-up check, neither flickers the pointer
/// nor pays for loading the cursor's images). Whatever happens meanwhile, each
/// part is undone exactly once on release, each on its own, so one that cannot be undone any more
/// (the window was destroyed) does not keep the others. A toplevel that is busy already when the
/// guard is made (a guard held elsewhere) is left to that guard.
class BusyGuard {
public:
    /// How long a toplevel is busy before it shows the busy cursor.
    static constexpr int kBusyCursorDelayMs = 300;

    /// Makes `toplevel` busy until the guard is gone.
    explicit BusyGuard(Obj toplevel);
    ~BusyGuard();
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    void release() noexcept;

    InputBlock block_;
    Obj toplevel_;
    Obj previousFocus_;
    Obj previousCloseHandler_;
    bool held_ = false;
};

}  // namespace tk
