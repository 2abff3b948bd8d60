#include "tk/background.h"

#include <atomic>
#include <thread>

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

BusyGuard::BusyGuard(Obj toplevel) : toplevel_(std::move(toplevel)) {
    if (!Call({"winfo", "exists", toplevel_}).toBool()) return;
    previousFocus_ = Call({"focus"});
    previousCloseHandler_ = Call({"wm", "protocol", toplevel_, "WM_DELETE_WINDOW"});
    Call({"wm", "protocol", toplevel_, "WM_DELETE_WINDOW", "#"});
    Call({"tk", "busy", "hold", toplevel_});
    std::string path = toplevel_.str();
    Call({"focus", (path == "." ? "" : path) + "._Busy"});
    held_ = true;
}

BusyGuard::~BusyGuard() {
    if (!held_ || InterpOrNull() == nullptr) return;
    try {
        if (!Call({"winfo", "exists", toplevel_}).toBool()) return;
        Call({"tk", "busy", "forget", toplevel_});
        Call({"wm", "protocol", toplevel_, "WM_DELETE_WINDOW", previousCloseHandler_});
        std::string focus = previousFocus_.str();
        if (!focus.empty() && Call({"winfo", "exists", focus}).toBool()) Call({"focus", focus});
    } catch (const Error&) {
        // The window went away meanwhile; there is nothing left to restore.
    }
}

}  // namespace tk
