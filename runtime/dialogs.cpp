// Message boxes, the text-input dialog and window centring.
#include <cmath>
#include <cstdio>

#include "platform/screen.h"
#include "fun/dialogs.h"
#include "fun/display_scale.h"
#include "fun/registry.h"
#include "fun/tk/interp.h"

namespace Fun {

namespace {

// The text-input dialog: a modal toplevel with a prompt, an entry and OK / Cancel. It returns a
// list: {1 text} for OK, {} for Cancel, Escape or closing the dialog.
constexpr const char* kInputBoxScript = R"tcl(
namespace eval ::fun {}
proc ::fun::InputBox {title text} {
    set w .__fun_inputbox
    catch {destroy $w}
    set ::fun::inputResult {}
    toplevel $w -class Dialog
    wm withdraw $w
    wm title $w $title
    wm resizable $w 0 0
    if {[winfo viewable .]} {wm transient $w .}
    wm protocol $w WM_DELETE_WINDOW [list ::fun::InputBoxDone $w 0]
    label $w.prompt -text "Input Box" -anchor w
    entry $w.entry -width 40
    $w.entry insert 0 $text
    frame $w.buttons
    button $w.buttons.ok -text OK -width 8 -default active -command [list ::fun::InputBoxDone $w 1]
    button $w.buttons.cancel -text Cancel -width 8 -command [list ::fun::InputBoxDone $w 0]
    pack $w.buttons.ok $w.buttons.cancel -side left -padx 6
    pack $w.prompt -side top -fill x -padx 10 -pady {10 4}
    pack $w.entry -side top -fill x -padx 10
    pack $w.buttons -side top -pady 10
    bind $w <Return> [list $w.buttons.ok invoke]
    bind $w <Escape> [list $w.buttons.cancel invoke]
    bind $w.buttons <Destroy> [list ::fun::InputBoxDone $w 0]
    ::tk::PlaceWindow $w widget .
    ::tk::SetFocusGrab $w $w.entry
    $w.entry selection range 0 end
    $w.entry icursor end
    vwait ::fun::inputDone
    set result $::fun::inputResult
    ::tk::RestoreFocusGrab $w $w.entry destroy
    return $result
}
proc ::fun::InputBoxDone {w ok} {
    if {[info exists ::fun::inputDone] && $::fun::inputDone eq $w} return
    if {$ok} {
        set ::fun::inputResult [list 1 [$w.entry get]]
    } else {
        set ::fun::inputResult {}
    }
    set ::fun::inputDone $w
}
)tcl";

void DefineInputBox() {
    // Defined once per interpreter; the namespace's existence tells.
    if (tk::Call({"namespace", "exists", "::fun"}).toBool() &&
        tk::Call({"info", "procs", "::fun::InputBox"}).str() == "::fun::InputBox") {
        return;
    }
    tk::EvalLiteral(kInputBoxScript);
}

long long Truncated(double value) { return static_cast<long long>(std::trunc(value)); }

// A dialog is kept above the main window only when that window is already on the screen as the
// dialog opens; a main window that is still waiting to be mapped would otherwise appear on top of
// the dialog (a start-up warning hidden behind a window that no longer takes input).
void ShowPendingWindows() { tk::Call({"update", "idletasks"}); }

}  // namespace

void MessageBox(const Value& text) {
    ShowPendingWindows();
    tk::Call({"tk_messageBox", "-icon", "warning", "-type", "ok", "-title", "info", "-message", ToText(text)});
}

std::optional<std::string> InputBox(const Value& title, const Value& text) {
    DefineInputBox();
    ShowPendingWindows();
    tk::Call({"unset", "-nocomplain", "::fun::inputDone"});
    tk::Obj result = tk::Call({"::fun::InputBox", ToText(title), ToText(text)});
    Tcl_Obj** items = nullptr;
    int count = 0;
    if (Tcl_ListObjGetElements(tk::interp(), result.get(), &count, &items) != TCL_OK) tk::ThrowResult();
    if (count != 2) return std::nullopt;
    return tk::Obj::Borrow(items[1]).str();
}

bool AskBox(const Value& title, const Value& text) {
    ShowPendingWindows();
    return tk::Call({"tk_messageBox", "-icon", "question", "-type", "yesno", "-title", ToText(title), "-message",
                     ToText(text)})
               .str() == "yes";
}

std::string GeometryString(double width, double height, double x, double y) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%lldx%lld+%lld+%lld", Truncated(width), Truncated(height), Truncated(x),
                  Truncated(y));
    return buffer;
}

std::string CenteredGeometry(double dw, double dh, double sw, double sh, double sx, double sy) {
    return GeometryString(dw, dh, sx + (sw - dw) / 2, sy + (sh - dh) / 2);
}

void CenterDlg(const std::string& uiName, const Value& popupDlg, double dw, double dh) {
    tk::Obj popup = WidgetOf(popupDlg, "popupDlg");
    // A size given is the form's; a size read from the window is the screen's already. At 100 % the
    // form's values go on as given (fractions are cut toward zero with the rest of the geometry);
    // only a scale rounds them to the screen's pixels.
    if (ScaleOf(popup) != 1) {
        if (dw != 0) dw = static_cast<double>(ScreenPixels(popup, dw));
        if (dh != 0) dh = static_cast<double>(ScreenPixels(popup, dh));
    }
    if (dw == 0) dw = static_cast<double>(tk::Call({"winfo", "width", popup}).toInt());
    if (dh == 0) dh = static_cast<double>(tk::Call({"winfo", "height", popup}).toInt());
    double sw, sh, sx = 0, sy = 0;
    Value root = GetElement(uiName, "root");
    if (!root.isNone()) {
        tk::Obj window = WidgetOf(root, "root");
        sw = static_cast<double>(tk::Call({"winfo", "width", window}).toInt());
        sh = static_cast<double>(tk::Call({"winfo", "height", window}).toInt());
        sx = static_cast<double>(tk::Call({"winfo", "x", window}).toInt());
        sy = static_cast<double>(tk::Call({"winfo", "y", window}).toInt());
    } else {
        platform::ScreenSize screen = platform::PrimaryScreenSize(tk::NativeDisplay());
        sw = screen.width;
        sh = screen.height;
    }
    tk::Call({"wm", "geometry", popup, CenteredGeometry(dw, dh, sw, sh, sx, sy)});
}

}  // namespace Fun
