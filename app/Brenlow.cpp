#include "app/Brenlow.h"

#include "app/Brenlow_cmd.h"
#include "app/Brenlow_sty.h"
#include "app/firmware.h"
#include "app/flash.h"
#include "app/program.h"
#include "app/tool_run.h"

#include "fun/fun.h"
#include "fun/tk/interp.h"

namespace {

constexpr const char* kFormName = "Brenlow";

// A new child path of `parent` for the element: "<parent>.<name>", numbered when a window of that
// name exists already (a second form on the same window).
std::string ChildPath(const std::string& parent, const std::string& name) {
    std::string base = (parent == "." ? "" : parent) + "." + name;
    std::string path = base;
    for (int n = 2; tk::Call({"winfo", "exists", path}).toBool(); ++n) path = base + "_" + std::to_string(n);
    return path;
}

// Places a widget at the pixels of a 96-dpi display, drawn at the display's scale.
void Place(const tk::Obj& widget, int x, int y, int width, int height) {
    Fun::SetControlPlace(widget, x, y, width, height);
}

// The firmware revision check: ask the tool about disk 0 under the machine-wide lock (never while
// a flash runs: a flash that another front end runs is followed first, and the check runs when it
// has ended), log the query and its report, show the revision and offer the upgrade only for the
// old revision.
void CheckFirmware(const std::string& uiName, const tk::Obj& window, const tk::Obj& button) {
    firmware::ToolPaths paths = firmware::PathsIn(app::ProgramDirectory());
    std::vector<std::string> args = firmware::InformationArguments();
    // The button cannot be pressed while the tool is asked; the verdict sets its state afterwards.
    tk::Call({button, "configure", "-state", "disabled"});
    platform::RunOptions options;
    options.timeLimit = firmware::kInformationTimeLimit;
    options.keepAtMost = firmware::kReportKept;
    std::optional<platform::ProcessResult> run;
    bool flashRunning = false;
    bool lockHeld = false;
    std::string lockNote;
    std::string refusal;
    const bool ran = app::RunKeepingWindowAlive(window, [&] {
        // A check that holds the lock (BrenlowCli's) is waited for; a flash is followed instead.
        app::LockWait wait = app::TakeLockAfterChecks();
        if (wait.outcome == app::LockWait::Outcome::FlashRunning) {
            flashRunning = true;
            return;
        }
        if (wait.outcome == app::LockWait::Outcome::Held) {
            // Held far longer than any check takes, and no flash recorded: whatever holds it, the
            // disk is not asked meanwhile.
            lockHeld = true;
            return;
        }
        if (wait.outcome == app::LockWait::Outcome::Unusable) {
            // No flash can start either: the keeper needs the same lock.
            lockNote = "note=the firmware upgrade lock cannot be used (" + wait.reason + "); the check runs without it";
        }
        if (!lockNote.empty()) app::LogLine(lockNote);
        // Only a checked copy of the tool runs.
        app::CheckedPackage checked = app::CheckPackage(paths, app::PackageUse::Check);
        if (!checked.verified) {
            refusal = checked.message();
            return;
        }
        run = platform::RunCapture(checked.run.tool, args, options);
    });
    if (!ran) return;  // another tool run holds the program; it decides for itself
    if (!refusal.empty()) {
        // Nothing ran: the window says that nothing is known of the firmware, and the notice keeps
        // the reason after the box is closed.
        Fun::SetText(uiName, "Button_4", firmware::Judge("").buttonText);
        Brenlow_cmd::ShowNotice(uiName, refusal);
        Fun::MessageBox(refusal);
        return;
    }
    if (flashRunning) {
        app::LogLine("note=" + std::string(app::kLockHeldMessage) + " The check runs when it has ended.");
        Brenlow_cmd::FollowRunningFlash(uiName, [uiName, window, button] { CheckFirmware(uiName, window, button); });
        return;
    }
    if (lockHeld) {
        app::LogLine("note=" + std::string(app::kLockHeldMessage) + " The firmware was not asked.");
        Fun::SetText(uiName, "Button_4", firmware::Judge("").buttonText);
        Brenlow_cmd::ShowNotice(uiName, app::kLockHeldMessage);
        Fun::MessageBox(app::kLockHeldMessage);
        return;
    }
    app::LogCutOutput(*run, options);
    app::LogLine("commands=" + firmware::CommandLineText(paths.tool, args));
    app::LogLine("result=" + run->output);

    // A query that had to be cut off gave no information, whatever it printed before.
    const bool judged = !run->timedOut;
    app::LogCheckOutcome(*run, firmware::VerdictName(firmware::Judge(judged ? run->output : "").verdict));
    Brenlow_cmd::ShowCheck(uiName, run->output, judged);
}

}  // namespace

Brenlow::Brenlow(tk::Obj rootWindow, bool isTKroot) {
    const std::string uiName = kFormName;
    Fun::G_UIElementArray[uiName] = {};
    Fun::G_UIElementUserDataArray[uiName] = {};
    Fun::Register(uiName, "UIClass", Fun::FormRef{this, kFormName});
    root = std::move(rootWindow);
    tk::Obj style = Brenlow_sty::SetupStyle();

    if (isTKroot) {
        tk::Call({"wm", "title", root, "Upgrade FW Info Tools"});
        Fun::CenterDlg(uiName, root, 476, 406);
    }
    const std::string rootPath = root.str();

    tk::Obj form1(ChildPath(rootPath, "form_1"));
    tk::Call({"canvas", form1, "-width", 10, "-height", 4});
    Place(form1, 0, 0, 476, 406);
    tk::Call({form1, "configure", "-bg", "#efefef", "-highlightthickness", 0});
    Fun::Register(uiName, "root", root);
    Fun::Register(uiName, "Form_1", form1);

    tk::Obj button4(ChildPath(rootPath, "button_4"));
    tk::Call({"button", button4, "-text", "Upgrade the system FW", "-width", 10, "-height", 4});
    Place(button4, 39, 287, 300, 74);
    button4Command_.emplace([](std::span<Tcl_Obj* const>) {
        Brenlow_cmd::Button_4_onCommand(kFormName, "Button_4");
        return tk::Obj();
    });
    tk::Call({button4, "configure", "-command", button4Command_->name()});
    Button_4_Ft.emplace(std::initializer_list<tk::Obj>{"-family", "Consolas", "-size", 14, "-weight", "bold",
                                                        "-slant", "roman", "-underline", 0, "-overstrike", 0});
    tk::Call({button4, "configure", "-font", Button_4_Ft->name()});
    // A verdict's text wider than the button ("Exception in obtaining FW info") goes on to a second
    // line between words, instead of being cut off at both ends.
    const long long buttonFrame =
        tk::Call({"winfo", "pixels", button4, tk::Call({button4, "cget", "-borderwidth"})}).toInt() +
        tk::Call({"winfo", "pixels", button4, tk::Call({button4, "cget", "-highlightthickness"})}).toInt() +
        tk::Call({"winfo", "pixels", button4, tk::Call({button4, "cget", "-padx"})}).toInt();
    tk::Call({button4, "configure", "-wraplength", Fun::ScreenPixels(button4, 300) - 2 * buttonFrame});
    Fun::Register(uiName, "Button_4", button4);

    tk::Obj label7(ChildPath(rootPath, "label_7"));
    tk::Call({"label", label7, "-text", "FW info: unknown", "-width", 10, "-height", 4});
    Place(label7, 35, 50, 415, 120);
    tk::Call({label7, "configure", "-bg", "#ffffff", "-fg", "#eb0214", "-anchor", "nw", "-relief", "flat"});
    Label_7_Ft.emplace(std::initializer_list<tk::Obj>{"-family", "Consolas", "-size", 13, "-weight", "bold",
                                                       "-slant", "roman", "-underline", 0, "-overstrike", 0});
    tk::Call({label7, "configure", "-font", Label_7_Ft->name()});
    Fun::Register(uiName, "Label_7", label7);

    Fun::InitElementData(uiName);

    CheckFirmware(uiName, root, button4);
}
