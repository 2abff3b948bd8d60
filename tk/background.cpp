#include "fun/tk/background.h"

#include <atomic>
#include <thread>
#include <unordered_map>
#include <vector>

#include <tk.h>

#include "fun/tk/interp.h"

namespace tk {

namespace {
// An event whose only job is to wake the waiting thread's event loop.
int WakeUp(Tcl_Event*, int) { return 1; }

// The busy cursors still to come, by the guard that holds the window busy.
struct PendingCursor {
    Tcl_TimerToken timer = nullptr;
    Obj toplevel;
};
std::unordered_map<const void*, PendingCursor> g_pendingCursors;

void ShowBusyCursor(ClientData guard) {
    auto it = g_pendingCursors.find(guard);
    if (it == g_pendingCursors.end()) return;
    const Obj toplevel = it->second.toplevel;
    g_pendingCursors.erase(it);
    try {
        // The toolkit's own busy cursor on each system.
#ifdef _WIN32
        Call({"tk", "busy", "configure", toplevel, "-cursor", "wait"});
#else
        Call({"tk", "busy", "configure", toplevel, "-cursor", "watch"});
#endif
    } catch (const Error&) {
        // The window went away meanwhile: nothing to show it on.
    }
}

// The busy cursor that `guard` still had to show is not shown.
void ForgetBusyCursor(const void* guard) {
    auto it = g_pendingCursors.find(guard);
    if (it == g_pendingCursors.end()) return;
    Tcl_DeleteTimerHandler(it->second.timer);
    g_pendingCursors.erase(it);
}
}  // namespace

void ServeEventsWhile(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::exception_ptr error;
    Tcl_ThreadId self = Tcl_GetCurrentThread();
    // Allocated here, on the toolkit's thread; Tcl frees it once it has been serviced.
    auto* wake = reinterpret_cast<Tcl_Event*>(Tcl_Alloc(sizeof(Tcl_Event)));
    wake->proc = WakeUp;
    wake->nextPtr = nullptr;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        done.store(true);
        Tcl_ThreadQueueEvent(self, wake, TCL_QUEUE_TAIL);
        Tcl_ThreadAlert(self);
    });
    while (!done.load()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    worker.join();
    if (error) std::rethrow_exception(error);
}

namespace {

int g_inputBlocks = 0;
// The pointer crossings dropped while input is blocked, in their order.
std::vector<XEvent> g_droppedCrossings;

// Drops the events a user makes; returns 1 for those, so the toolkit goes no further with them.
// Crossings are kept to be made good when the block ends.
int DropUserInput(ClientData, XEvent* event) {
    switch (event->type) {
        case EnterNotify:
        case LeaveNotify:
            g_droppedCrossings.push_back(*event);
            return 1;
        case KeyPress:
        case KeyRelease:
        case ButtonPress:
        case ButtonRelease:
        case MotionNotify:
        case MouseWheelEvent:
            return 1;
        default:
            return 0;
    }
}

// Hands the widgets the crossings that changed where the pointer is for them, so that each looks
// (hovered or not) as the pointer's place says: a window's crossings alternate between Enter and
// Leave, so when its first and last dropped crossing are of one kind, the pointer's side of it
// changed and the last one is delivered; when they differ, it is back where it was and nothing
// is. They go to the end of the event queue in the order they came, ahead of the crossings the
// system sends from now on.
void DeliverChangedCrossings() {
    std::vector<XEvent> dropped;
    dropped.swap(g_droppedCrossings);
    std::unordered_map<Window, std::pair<int, size_t>> sides;  // window -> first kind, last index
    for (size_t i = 0; i < dropped.size(); ++i) {
        auto [at, isNew] = sides.try_emplace(dropped[i].xany.window, dropped[i].type, i);
        if (!isNew) at->second.second = i;
    }
    for (size_t i = 0; i < dropped.size(); ++i) {
        const auto& [firstKind, last] = sides.at(dropped[i].xany.window);
        if (last == i && dropped[i].type == firstKind) Tk_QueueWindowEvent(&dropped[i], TCL_QUEUE_TAIL);
    }
}

}  // namespace

InputBlock::InputBlock() {
    if (g_inputBlocks++ == 0) {
        g_droppedCrossings.clear();
        Tk_CreateGenericHandler(DropUserInput, nullptr);
    }
}

InputBlock::~InputBlock() {
    if (--g_inputBlocks == 0) {
        Tk_DeleteGenericHandler(DropUserInput, nullptr);
        DeliverChangedCrossings();
    }
}

bool InputBlock::Active() noexcept { return g_inputBlocks > 0; }

BusyGuard::BusyGuard(Obj toplevel) : toplevel_(std::move(toplevel)) {
    if (!Call({"winfo", "exists", toplevel_}).toBool()) return;
    if (Call({"tk", "busy", "status", toplevel_}).toBool()) return;
    previousFocus_ = Call({"focus"});
    previousCloseHandler_ = Call({"wm", "protocol", toplevel_, "WM_DELETE_WINDOW"});
    Call({"wm", "protocol", toplevel_, "WM_DELETE_WINDOW", "#"});
    held_ = true;
    try {
        // With no cursor of its own at first: the pointer looks as it did until the busy cursor is due.
        Call({"tk", "busy", "hold", toplevel_, "-cursor", ""});
        g_pendingCursors[this] = {Tcl_CreateTimerHandler(kBusyCursorDelayMs, ShowBusyCursor, this), toplevel_};
        std::string path = toplevel_.str();
        Call({"focus", (path == "." ? "" : path) + "._Busy"});
    } catch (...) {
        release();
        throw;
    }
}

BusyGuard::~BusyGuard() { release(); }

void BusyGuard::release() noexcept {
    if (!held_ || InterpOrNull() == nullptr) return;
    held_ = false;
    ForgetBusyCursor(this);
    // Each part on its own: a failure of one (the window went away meanwhile) keeps none of the others.
    auto attempt = [](auto&& step) {
        try {
            step();
        } catch (const Error&) {
        }
    };
    attempt([&] { Call({"tk", "busy", "forget", toplevel_}); });
#ifndef _WIN32
    // The busy window's removal reaches the X server now, not at the next wait for events: a click
    // the user makes from here on lands on the window's own widgets.
    if (void* display = NativeDisplay()) XSync(static_cast<Display*>(display), False);
#endif
    attempt([&] { Call({"wm", "protocol", toplevel_, "WM_DELETE_WINDOW", previousCloseHandler_}); });
    attempt([&] {
        std::string focus = previousFocus_.str();
        if (!focus.empty() && Call({"winfo", "exists", focus}).toBool()) Call({"focus", focus});
    });
}

}  // namespace tk
