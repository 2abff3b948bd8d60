#include "tk/background.h"

#include <atomic>
#include <thread>

#include <tk.h>

#include "tk/interp.h"

namespace tk {

namespace {
// An event whose only job is to wake the waiting thread's event loop.
int WakeUp(Tcl_Event*, int) { return 1; }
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

// Drops the events a user makes; returns 1 for those, so the toolkit goes no further with them.
int DropUserInput(ClientData, XEvent* event) {
    switch (event->type) {
        case KeyPress:
        case KeyRelease:
        case ButtonPress:
        case ButtonRelease:
        case MotionNotify:
        case EnterNotify:
        case LeaveNotify:
        case MouseWheelEvent:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

InputBlock::InputBlock() {
    if (g_inputBlocks++ == 0) Tk_CreateGenericHandler(DropUserInput, nullptr);
}

InputBlock::~InputBlock() {
    if (--g_inputBlocks == 0) Tk_DeleteGenericHandler(DropUserInput, nullptr);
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
        Call({"tk", "busy", "hold", toplevel_});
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
