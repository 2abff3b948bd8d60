#include "fun/tk/interp.h"

#include "tk/display_scale.h"

#include <tk.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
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
// A program shipped with its own Tcl/Tk (the Windows folder) has their library scripts in
// lib/tcl8.6 and lib/tk8.6 beside it; an installed Tcl/Tk finds its own.
void UseLibrariesBesideTheProgram(Tcl_Interp* ip) {
    const char* executable = Tcl_GetNameOfExecutable();
    if (executable == nullptr) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string utf8(executable);
    fs::path lib = fs::path(std::u8string(utf8.begin(), utf8.end())).parent_path() / "lib";
    for (const char* name : {"tcl", "tk"}) {
        fs::path dir = lib / (std::string(name) + TCL_VERSION);
        if (!fs::is_directory(dir, ec)) continue;
        std::u8string text = dir.generic_u8string();
        std::string var = std::string(name) + "_library";
        Tcl_SetVar2(ip, var.c_str(), nullptr, std::string(text.begin(), text.end()).c_str(), TCL_GLOBAL_ONLY);
    }
}

#ifndef _WIN32
// While it lives, the X input method reads the empty compose table /dev/null instead of the
// locale's; the variable is as it was afterwards (unset, or its earlier value).
class EmptyComposeTable {
public:
    EmptyComposeTable() {
        if (const char* value = std::getenv(kVariable)) previous_ = value;
        setenv(kVariable, "/dev/null", 1);
    }
    ~EmptyComposeTable() {
        if (previous_) {
            setenv(kVariable, previous_->c_str(), 1);
        } else {
            unsetenv(kVariable);
        }
    }
    EmptyComposeTable(const EmptyComposeTable&) = delete;
    EmptyComposeTable& operator=(const EmptyComposeTable&) = delete;

private:
    static constexpr const char* kVariable = "XCOMPOSEFILE";
    std::optional<std::string> previous_;
};
#endif

// Loads Tk into `ip`; for a program without typed text, without the input method's compose table.
int InitTk(Tcl_Interp* ip, TypedText typedText) {
#ifndef _WIN32
    if (typedText == TypedText::NotTaken) {
        EmptyComposeTable emptyTable;
        return Tk_Init(ip);
    }
#else
    (void)typedText;
#endif
    return Tk_Init(ip);
}

}  // namespace

Interp::Interp(const char* argv0) : Interp(argv0, TypedText::Taken) {}

Interp::Interp(const char* argv0, TypedText typedText) {
    if (g_interp != nullptr) throw Error("a Tcl interpreter already exists in this process");
    static bool found = false;
    if (!found) {
        Tcl_FindExecutable(argv0);
        found = true;
    }
    interp_ = Tcl_CreateInterp();
    UseLibrariesBesideTheProgram(interp_);
    if (argv0 != nullptr) Tcl_SetVar2(interp_, "argv0", nullptr, argv0, TCL_GLOBAL_ONLY);
    if (Tcl_Init(interp_) != TCL_OK || InitTk(interp_, typedText) != TCL_OK ||
        Tcl_EvalEx(interp_, kSetupScript, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        std::string message = Tcl_GetStringResult(interp_);
        Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
        throw Error(message);
    }
    g_interp = interp_;
    // Fonts in points and the runtime's pixels follow the display's scale from the first widget on.
    LearnDisplayScale();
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

void* NativeDisplay() {
#ifdef _WIN32
    return nullptr;
#else
    Tk_Window main = Tk_MainWindow(interp());
    return main ? static_cast<void*>(Tk_Display(main)) : nullptr;
#endif
}

void Update() {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
}

void MainLoop() { Tk_MainLoop(); }

}  // namespace tk
