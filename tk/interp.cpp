#include "tk/interp.h"

#include <tk.h>

#include <vector>

namespace tk {

namespace {
Tcl_Interp* g_interp = nullptr;

// Background errors (from a command run by an event, a timer) go to standard error and the
// event loop goes on; no dialog is shown.
constexpr const char* kSetupScript = R"tcl(
namespace eval ::tkcxx {}
proc ::tkcxx::ReportBackgroundError {message options} {
    if {[dict exists $options -errorinfo]} {
        set message [dict get $options -errorinfo]
    }
    catch {puts stderr $message; flush stderr}
}
interp bgerror {} ::tkcxx::ReportBackgroundError
)tcl";
}  // namespace

Interp::Interp(const char* argv0) {
    if (g_interp != nullptr) throw Error("a Tcl interpreter already exists in this process");
    static bool found = false;
    if (!found) {
        Tcl_FindExecutable(argv0);
        found = true;
    }
    interp_ = Tcl_CreateInterp();
    if (argv0 != nullptr) Tcl_SetVar2(interp_, "argv0", nullptr, argv0, TCL_GLOBAL_ONLY);
    if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK ||
        Tcl_EvalEx(interp_, kSetupScript, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        std::string message = Tcl_GetStringResult(interp_);
        Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
        throw Error(message);
    }
    g_interp = interp_;
}

Interp::~Interp() {
    if (interp_ == nullptr) return;
    g_interp = nullptr;
    Tcl_DeleteInterp(interp_);
}

Tcl_Interp* interp() {
    if (g_interp == nullptr || Tcl_InterpDeleted(g_interp)) throw Error("no Tcl interpreter");
    return g_interp;
}

Tcl_Interp* InterpOrNull() noexcept {
    return (g_interp != nullptr && !Tcl_InterpDeleted(g_interp)) ? g_interp : nullptr;
}

void ThrowResult() { throw Error(Obj::Borrow(Tcl_GetObjResult(interp())).str()); }

Obj Call(std::span<const Obj> words) {
    Tcl_Interp* ip = interp();
    Tcl_Obj* stackWords[16];
    std::vector<Tcl_Obj*> heapWords;
    Tcl_Obj** objv = stackWords;
    if (words.size() > std::size(stackWords)) {
        heapWords.resize(words.size());
        objv = heapWords.data();
    }
    for (size_t i = 0; i < words.size(); ++i) objv[i] = words[i].get();
    if (Tcl_EvalObjv(ip, static_cast<int>(words.size()), objv, TCL_EVAL_GLOBAL) != TCL_OK) ThrowResult();
    return Obj::Borrow(Tcl_GetObjResult(ip));
}

Obj Call(std::initializer_list<Obj> words) { return Call(std::span<const Obj>(words.begin(), words.size())); }

Obj EvalLiteral(const char* script) {
    Tcl_Interp* ip = interp();
    if (Tcl_EvalEx(ip, script, -1, TCL_EVAL_GLOBAL) != TCL_OK) ThrowResult();
    return Obj::Borrow(Tcl_GetObjResult(ip));
}

void Update() {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
}

}  // namespace tk
