/*
 * Ties C++ callbacks to the life of a Tk window. Each registering function resolves the window,
 * fills a heap record and hands it to an event handler, which ends the record at the window's own
 * DestroyNotify. Records whose callback may run repeatedly are held with Tcl_Preserve during the
 * call, while a timer's record belongs to whichever comes first, the firing or the destruction.
 * Callbacks run through InvokeAtBoundary, and a failure in an event or timer callback is passed on
 * as a background error. On X11, repaint records also share a map and one generic handler that
 * filters exposures.
 */
#include "fun/tk/window_bound.h"

#include <tk.h>

#include <exception>
#include <memory>
#include <unordered_map>

#include "fun/tk/command.h"
#include "fun/tk/interp.h"

namespace tk {

namespace {

// Tk_NameToWindow leaves its error in the interpreter, so an unknown path is thrown with Tk's own
// message. Callers resolve the window before registering anything, so a failure leaves nothing to
// undo.
Tk_Window WindowOf(Tcl_Interp* ip, const Obj& window) {
    Tk_Window main = Tk_MainWindow(ip);
    Tk_Window tkwin = main ? Tk_NameToWindow(ip, window.str().c_str(), main) : nullptr;
    if (tkwin == nullptr) ThrowResult();
    return tkwin;
}

// True for the DestroyNotify of the window itself (Tk sends one as it destroys a window).
bool IsOwnDestroy(Tk_Window window, const XEvent* event) {
    return event->type == DestroyNotify && event->xdestroywindow.window == Tk_WindowId(window);
}

// A window command's state. Freed with Tcl_EventuallyFree once the window is gone, so that a call
// that is running (Tcl_Preserve) finishes first.
struct CommandRecord {
    Tcl_Interp* interp = nullptr;
    Tk_Window window = nullptr;
    // Null once the command is deleted, by a script for instance, so that the window's handler
    // does not delete it again.
    Tcl_Command token = nullptr;
    WindowCommandFn fn;
};

int Dispatch(ClientData data, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
    auto* record = static_cast<CommandRecord*>(data);
    // The callable may destroy its own window. CommandWindowEvent then deletes the command and
    // asks for the record to be freed, but the freeing waits for the release below, so fn is not
    // destroyed while it runs.
    Tcl_Preserve(record);
    int code = InvokeAtBoundary(
        ip, [&] { return record->fn(std::span<Tcl_Obj* const>(objv + 1, static_cast<size_t>(objc - 1))); });
    Tcl_Release(record);
    return code;
}

// Only the token is cleared: the window's event handler still points to the record and frees it
// later.
void CommandDeleted(ClientData data) { static_cast<CommandRecord*>(data)->token = nullptr; }

void FreeCommandRecord(char* data) { delete reinterpret_cast<CommandRecord*>(data); }

void CommandWindowEvent(ClientData data, XEvent* event) {
    auto* record = static_cast<CommandRecord*>(data);
    if (!IsOwnDestroy(record->window, event)) return;
    Tk_DeleteEventHandler(record->window, StructureNotifyMask, CommandWindowEvent, record);
    // This calls CommandDeleted, which writes to the record, so it must come before
    // Tcl_EventuallyFree, which frees at once when no call holds the record.
    if (record->token != nullptr) Tcl_DeleteCommandFromToken(record->interp, record->token);
    Tcl_EventuallyFree(record, FreeCommandRecord);
}

// A one-shot timer's state. TimerFired and TimerWindowEvent each cancel the other before the
// record is deleted, so it is deleted once.
struct TimerRecord {
    Tcl_Interp* interp = nullptr;
    Tk_Window window = nullptr;
    Tcl_TimerToken token = nullptr;
    std::function<void()> action;
};

void TimerWindowEvent(ClientData data, XEvent* event) {
    auto* record = static_cast<TimerRecord*>(data);
    if (!IsOwnDestroy(record->window, event)) return;
    Tk_DeleteEventHandler(record->window, StructureNotifyMask, TimerWindowEvent, record);
    Tcl_DeleteTimerHandler(record->token);
    delete record;
}

void TimerFired(ClientData data) {
    std::unique_ptr<TimerRecord> record(static_cast<TimerRecord*>(data));
    // Removed before the action runs: if the action destroys the window, TimerWindowEvent would
    // otherwise delete the record that this function owns.
    Tk_DeleteEventHandler(record->window, StructureNotifyMask, TimerWindowEvent, record.get());
    auto run = [&] {
        record->action();
        return Obj();
    };
    if (InvokeAtBoundary(record->interp, run) != TCL_OK) Tcl_BackgroundException(record->interp, TCL_ERROR);
}

struct ResizeRecord {
    Tcl_Interp* interp = nullptr;
    Tk_Window window = nullptr;
    // The last size seen, against which the next ConfigureNotify is compared.
    int width = 0;
    int height = 0;
    std::function<void(int, int)> action;
};

void FreeResizeRecord(char* data) { delete reinterpret_cast<ResizeRecord*>(data); }

void ResizeWindowEvent(ClientData data, XEvent* event) {
    auto* record = static_cast<ResizeRecord*>(data);
    if (IsOwnDestroy(record->window, event)) {
        Tk_DeleteEventHandler(record->window, StructureNotifyMask, ResizeWindowEvent, record);
        Tcl_EventuallyFree(record, FreeResizeRecord);
        return;
    }
    if (event->type != ConfigureNotify || event->xconfigure.window != Tk_WindowId(record->window)) return;
    const int width = event->xconfigure.width;
    const int height = event->xconfigure.height;
    // ConfigureNotify also comes when a window only moves. With 200 by 100 stored, a move reports
    // 200 by 100 and ends here, while a change to 240 by 100 is stored and passed to the action.
    if (width == record->width && height == record->height) return;
    // Stored before the action runs, so that if the action serves events, another notice of the
    // same size is ignored.
    record->width = width;
    record->height = height;
    // Keeps the record alive if the action destroys the window.
    Tcl_Preserve(record);
    auto run = [&] {
        record->action(width, height);
        return Obj();
    };
    if (InvokeAtBoundary(record->interp, run) != TCL_OK) Tcl_BackgroundException(record->interp, TCL_ERROR);
    Tcl_Release(record);
}

struct EntryRecord {
    Tcl_Interp* interp = nullptr;
    Tk_Window window = nullptr;
    std::function<void(int, int, unsigned)> action;
};

void FreeEntryRecord(char* data) { delete reinterpret_cast<EntryRecord*>(data); }

void EntryWindowEvent(ClientData data, XEvent* event) {
    auto* record = static_cast<EntryRecord*>(data);
    if (IsOwnDestroy(record->window, event)) {
        // The mask must equal the one used at registration, or Tk does not find the handler to
        // remove.
        Tk_DeleteEventHandler(record->window, StructureNotifyMask | EnterWindowMask, EntryWindowEvent, record);
        Tcl_EventuallyFree(record, FreeEntryRecord);
        return;
    }
    // NotifyInferior means the pointer came back from a child window, so it had not left this
    // window's area.
    if (event->type != EnterNotify || event->xcrossing.detail == NotifyInferior) return;
    const XCrossingEvent crossing = event->xcrossing;
    Tcl_Preserve(record);
    auto run = [&] {
        record->action(crossing.x_root, crossing.y_root, crossing.state);
        return Obj();
    };
    if (InvokeAtBoundary(record->interp, run) != TCL_OK) Tcl_BackgroundException(record->interp, TCL_ERROR);
    Tcl_Release(record);
}

#ifndef _WIN32
// A window whose covered exposures are dropped. The widget's own handler of the toolkit's
// ConfigureNotify (registered when the widget was made, so it runs before this one) has scheduled a
// repaint of the whole window that has not run yet: every request sent before `repaintFrom` comes
// before that repaint, and an exposure that such a request caused (an event's serial is the last
// request the server had processed) is painted over by it.
struct RepaintRecord {
    Tk_Window window = nullptr;
    // None until the first ConfigureNotify; until then the record is not in the map.
    Window id = None;
    unsigned long repaintFrom = 0;
};

// By the X window, for the windows that have been moved or resized at least once.
std::unordered_map<Window, RepaintRecord*>& CoveredRepaints() {
    static std::unordered_map<Window, RepaintRecord*> records;
    return records;
}
// Counts all live records, including those not yet in the map, to decide when the generic handler
// is installed and removed.
int g_repaintRecords = 0;

// Sees the application's X events before their normal dispatch; returning 1 drops the event and 0
// lets it through. With repaintFrom at 500, an Expose of serial 480 is dropped, and one of serial
// 500 or more is delivered.
int DropCoveredExposure(ClientData, XEvent* event) {
    if (event->type != Expose) return 0;
    const auto& records = CoveredRepaints();
    const auto at = records.find(event->xexpose.window);
    return at != records.end() && event->xexpose.serial < at->second->repaintFrom ? 1 : 0;
}

void RepaintWindowEvent(ClientData data, XEvent* event) {
    auto* record = static_cast<RepaintRecord*>(data);
    if (IsOwnDestroy(record->window, event)) {
        Tk_DeleteEventHandler(record->window, StructureNotifyMask, RepaintWindowEvent, record);
        // The map holds plain pointers, so the entry must go before the record is deleted.
        if (record->id != None) CoveredRepaints().erase(record->id);
        if (--g_repaintRecords == 0) Tk_DeleteGenericHandler(DropCoveredExposure, nullptr);
        delete record;
        return;
    }
    if (event->type != ConfigureNotify || event->xconfigure.window != Tk_WindowId(record->window)) return;
    record->id = event->xconfigure.window;
    // NextRequest is the serial the next request will get, so the pending repaint's drawing will
    // carry this number or a higher one. Each further move or resize raises the limit.
    record->repaintFrom = NextRequest(Tk_Display(record->window));
    CoveredRepaints()[record->id] = record;
}
#endif

// ::tkcxx::ifexists command ?word ...?: runs the command with the words when it exists; else
// nothing, with an empty result.
int IfExists(ClientData, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
    if (objc < 2) {
        Tcl_WrongNumArgs(ip, 1, objv, "command ?word ...?");
        return TCL_ERROR;
    }
    if (Tcl_GetCommandFromObj(ip, objv[1]) == nullptr) {
        Tcl_ResetResult(ip);
        return TCL_OK;
    }
    // The words are shifted by one, so the guarded command sees itself as word 0 and its result or
    // error becomes this command's own.
    return Tcl_EvalObjv(ip, objc - 1, objv + 1, 0);
}

std::string NextName() {
    static unsigned long counter = 0;
    // The prefix differs from the one in tk/command.cpp, whose counter is separate, so the two
    // series of names cannot collide.
    return "::tkcxx::wcmd" + std::to_string(++counter);
}

}  // namespace

std::string CreateWindowCommand(const Obj& window, WindowCommandFn fn) {
    Tcl_Interp* ip = interp();
    auto record = std::make_unique<CommandRecord>();
    record->interp = ip;
    record->window = WindowOf(ip, window);
    record->fn = std::move(fn);
    std::string name = NextName();
    record->token = Tcl_CreateObjCommand(ip, name.c_str(), Dispatch, record.get(), CommandDeleted);
    Tk_CreateEventHandler(record->window, StructureNotifyMask, CommandWindowEvent, record.get());
    // From here the window's event handler owns the record; until now an exception would have
    // freed it.
    record.release();
    return name;
}

// Returns a script that does nothing once the command has gone with its window: "::tkcxx::wcmd7 5"
// becomes "::tkcxx::ifexists ::tkcxx::wcmd7 5".
std::string GuardedCall(const std::string& command) {
    static constexpr const char* kName = "::tkcxx::ifexists";
    Tcl_Interp* ip = interp();
    Tcl_CmdInfo info;
    // Looked up in the interpreter rather than remembered in a static flag, because a later
    // interpreter starts without the command.
    if (Tcl_GetCommandInfo(ip, kName, &info) == 0) {
        Tcl_CreateObjCommand(ip, kName, IfExists, nullptr, nullptr);
    }
    return std::string(kName) + " " + command;
}

void AfterWhileWindowLives(const Obj& window, int milliseconds, std::function<void()> action) {
    Tcl_Interp* ip = interp();
    auto record = std::make_unique<TimerRecord>();
    record->interp = ip;
    record->window = WindowOf(ip, window);
    record->action = std::move(action);
    Tk_CreateEventHandler(record->window, StructureNotifyMask, TimerWindowEvent, record.get());
    // The action runs from the event loop, never from inside this call, even for a delay of 0.
    record->token = Tcl_CreateTimerHandler(milliseconds, TimerFired, record.get());
    record.release();
}

void OnResizeWhileWindowLives(const Obj& window, std::function<void(int width, int height)> action) {
    Tcl_Interp* ip = interp();
    auto record = std::make_unique<ResizeRecord>();
    record->interp = ip;
    record->window = WindowOf(ip, window);
    // Starting from the present size means that a first notice repeating it does not run the
    // action.
    record->width = Tk_Width(record->window);
    record->height = Tk_Height(record->window);
    record->action = std::move(action);
    Tk_CreateEventHandler(record->window, StructureNotifyMask, ResizeWindowEvent, record.get());
    record.release();
}

void OnPointerEntryWhileWindowLives(const Obj& window, std::function<void(int rootX, int rootY, unsigned state)> action) {
    Tcl_Interp* ip = interp();
    auto record = std::make_unique<EntryRecord>();
    record->interp = ip;
    record->window = WindowOf(ip, window);
    record->action = std::move(action);
    Tk_CreateEventHandler(record->window, StructureNotifyMask | EnterWindowMask, EntryWindowEvent, record.get());
    record.release();
}

void SkipCoveredRepaints(const Obj& window) {
#ifndef _WIN32
    auto record = std::make_unique<RepaintRecord>();
    record->window = WindowOf(interp(), window);
    // The first record installs the generic handler that all of them share; RepaintWindowEvent
    // removes it with the last. The window is resolved before the count changes, so a bad name
    // leaves the count as it was.
    if (g_repaintRecords++ == 0) Tk_CreateGenericHandler(DropCoveredExposure, nullptr);
    Tk_CreateEventHandler(record->window, StructureNotifyMask, RepaintWindowEvent, record.get());
    record.release();
#else
    // Nothing to filter here, but a bad window name still throws as it does on X11.
    WindowOf(interp(), window);
#endif
}

WindowBox BoxOf(const Obj& window) {
    Tk_Window tkwin = WindowOf(interp(), window);
    // Read from Tk's own record of the window; the position is relative to its parent.
    return {Tk_X(tkwin), Tk_Y(tkwin), Tk_Width(tkwin), Tk_Height(tkwin)};
}

std::string ClassOf(const Obj& window) {
    const char* name = Tk_Class(WindowOf(interp(), window));
    // A std::string must not be built from a null pointer, so a window without a class gives an
    // empty string.
    return name != nullptr ? name : "";
}

}  // namespace tk
