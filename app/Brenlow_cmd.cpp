#include "app/Brenlow_cmd.h"

#include <tcl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>

#include "app/events.h"
#include "app/firmware.h"
#include "app/flash.h"
#include "app/flash_record.h"
#include "app/program.h"
#include "app/tool_run.h"
#include "platform/flash_window.h"
#include "platform/interruptions.h"
#include "fun/fun.h"
#include "fun/tk/interp.h"

namespace Brenlow_cmd {

namespace {

// The status line's second line: the time since the start, the percentage when there is one and
// the tool's latest line, cut to fit.
constexpr size_t kStatusLetters = 46;
// How often the status line of another front end's flash looks at the flash's record.
constexpr int kFollowEveryMs = 250;

// The latest progress, handed from the thread that follows the keeper to the window's thread.
class ProgressMailbox {
public:
    void put(const app::FlashProgress& progress) {
        std::lock_guard<std::mutex> hold(mutex_);
        latest_ = progress;
    }
    app::FlashProgress get() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return latest_;
    }

private:
    mutable std::mutex mutex_;
    app::FlashProgress latest_;
};

tk::Obj FormWindow(const std::string& uiName) {
    Fun::Value root = Fun::GetElement(uiName, "root");
    return root.is<tk::Obj>() ? *root.getIf<tk::Obj>() : tk::Obj(".");
}

// The notice: the program's own line between the label and the button, for what it adds to the
// form's texts. Made and registered the first time something is to be said.
constexpr int kNoticeX = 35, kNoticeY = 176, kNoticeWidth = 415, kNoticeHeight = 104;

tk::Obj NoticeWidget(const std::string& uiName) {
    if (Fun::Value known = Fun::GetElement(uiName, kNoticeElement); known.is<tk::Obj>()) {
        const tk::Obj widget = *known.getIf<tk::Obj>();
        if (tk::Call({"winfo", "exists", widget}).toBool()) return widget;
    }
    const tk::Obj window = FormWindow(uiName);
    const std::string parent = window.str() == "." ? "" : window.str();
    std::string path = parent + ".notice";
    for (int n = 2; tk::Call({"winfo", "exists", path}).toBool(); ++n) path = parent + ".notice_" + std::to_string(n);
    tk::Obj label(path);
    tk::Call({"label", label, "-bg", "#efefef", "-fg", "#202020", "-anchor", "nw", "-justify", "left", "-font",
              "TkDefaultFont", "-borderwidth", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0});
    Fun::SetControlPlace(label, kNoticeX, kNoticeY, kNoticeWidth, kNoticeHeight);
    // Sentences wrap within the window's width.
    tk::Call({label, "configure", "-wraplength", Fun::ScreenPixels(label, kNoticeWidth)});
    Fun::Register(uiName, kNoticeElement, label);
    return label;
}

// The notice's font: the desktop's own, made smaller only for a text that would not fit otherwise.
constexpr const char* kNoticeFont = "BrenlowNoticeFont";
constexpr int kNoticeSmallestPoints = 6;

void FitNotice(const tk::Obj& label) {
    if (tk::Call({"lsearch", "-exact", tk::Call({"font", "names"}), kNoticeFont}).toInt() < 0) {
        tk::Call({"font", "create", kNoticeFont});
    }
    // Back to the desktop's size, then smaller while the text runs past the notice's bottom.
    tk::Call({"font", "configure", kNoticeFont, "-family", tk::Call({"font", "actual", "TkDefaultFont", "-family"}),
              "-size", tk::Call({"font", "actual", "TkDefaultFont", "-size"})});
    tk::Call({label, "configure", "-font", kNoticeFont});
    const long long height = Fun::ScreenPixels(label, kNoticeHeight);
    long long points = tk::Call({"font", "actual", kNoticeFont, "-size"}).toInt();
    const bool pixels = points < 0;  // a size in pixels keeps its sign
    points = pixels ? -points : points;
    while (tk::Call({"winfo", "reqheight", label}).toInt() > height && points > kNoticeSmallestPoints) {
        --points;
        tk::Call({"font", "configure", kNoticeFont, "-size", pixels ? -points : points});
    }
}

std::string NoticeText(const std::string& uiName) {
    Fun::Value known = Fun::GetElement(uiName, kNoticeElement);
    if (!known.is<tk::Obj>()) return "";
    return Fun::ToText(Fun::GetText(uiName, kNoticeElement));
}

// The status of a flash: what runs, then the time since the start, the percentage and the tool's
// latest line. Passed as one word: the toolkit shows it as it is, never as markup or script.
std::string ProgressText(std::chrono::milliseconds elapsed, const app::FlashProgress& progress) {
    const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    char clock[32];
    std::snprintf(clock, sizeof clock, "%ld:%02ld", seconds / 60, seconds % 60);
    std::string second = clock;
    if (progress.percent) second += "   " + std::to_string(*progress.percent) + "%";
    if (!progress.line.empty()) second += "   " + app::PlainLine(progress.line, kStatusLetters);
    return std::string(app::kFlashStatusText) + "\n" + second;
}

// The status of this window's own flash, in the notice while the flash runs; what the notice said
// before comes back afterwards.
class StatusLine {
public:
    explicit StatusLine(const std::string& uiName) : uiName_(uiName), before_(NoticeText(uiName)) {}
    ~StatusLine() {
        try {
            ShowNotice(uiName_, before_);
        } catch (...) {
        }
    }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    void show(std::chrono::steady_clock::duration elapsed, const app::FlashProgress& progress) {
        ShowNotice(uiName_, ProgressText(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed), progress));
    }

private:
    std::string uiName_;
    std::string before_;
};

// Follows another front end's flash through the flash's record, on a timer of the window's thread.
class RunningFlashWatch {
public:
    static void Start(const std::string& uiName, std::function<void()> then) {
        if (current_) {
            // One watch at a time: the one running takes the later wish too.
            auto earlier = std::move(current_->then_);
            current_->then_ = [earlier, then] {
                if (earlier) earlier();
                if (then) then();
            };
            return;
        }
        current_.reset(new RunningFlashWatch(uiName, std::move(then)));
        current_->tick();
    }

private:
    RunningFlashWatch(const std::string& uiName, std::function<void()> then)
        : uiName_(uiName), then_(std::move(then)) {}

    static void Fire(ClientData) {
        if (!current_) return;
        try {
            current_->tick();
        } catch (...) {
            current_.reset();
        }
    }

    void tick() {
        const app::FlashState state = app::ReadFlashState();
        if (state.kind == app::FlashState::Kind::Running) {
            app::FlashProgress progress;
            progress.line = state.record.line;
            progress.percent = state.record.percent;
            const int64_t seconds = std::max<int64_t>(0, app::SecondsNow() - state.record.startedAt);
            ShowNotice(uiName_, ProgressText(std::chrono::seconds(seconds), progress));
            Tcl_CreateTimerHandler(kFollowEveryMs, Fire, nullptr);
            return;
        }
        ShowNotice(uiName_, app::FlashEndText(state));
        std::function<void()> then = std::move(then_);
        current_.reset();
        if (then) then();
    }

    std::string uiName_;
    std::function<void()> then_;
    static std::unique_ptr<RunningFlashWatch> current_;
};
std::unique_ptr<RunningFlashWatch> RunningFlashWatch::current_;

tk::Obj Button(const std::string& uiName) {
    Fun::Value button = Fun::GetElement(uiName, "Button_4");
    return button.is<tk::Obj>() ? *button.getIf<tk::Obj>() : tk::Obj();
}

// The button's state while a tool runs or a flash is followed: disabled, so that it does not look
// pressable; the state it had comes back with restore().
class ButtonHeld {
public:
    explicit ButtonHeld(const std::string& uiName) : button_(Button(uiName)) {
        if (button_.str().empty()) return;
        state_ = tk::Call({button_, "cget", "-state"}).str();
        // Under the pointer a pressable button is "active"; the pointer moves on meanwhile.
        if (state_ == "active") state_ = "normal";
        tk::Call({button_, "configure", "-state", "disabled"});
    }
    void restore() const {
        if (!button_.str().empty() && tk::Call({"winfo", "exists", button_}).toBool()) {
            tk::Call({button_, "configure", "-state", state_});
        }
    }

private:
    tk::Obj button_;
    std::string state_ = "normal";
};

// A completed flash awaits its restart: nothing more may be flashed until then.
void ShowRestartPending(const std::string& uiName) {
    ShowNotice(uiName, app::kRestartPendingMessage);
    if (tk::Obj button = Button(uiName); !button.str().empty()) tk::Call({button, "configure", "-state", "disabled"});
}

}  // namespace

void ShowNotice(const std::string& uiName, const std::string& text) {
    if (text.empty() && !Fun::GetElement(uiName, kNoticeElement).is<tk::Obj>()) return;
    const tk::Obj label = NoticeWidget(uiName);
    if (Fun::ToText(Fun::GetText(uiName, kNoticeElement)) == text) return;
    Fun::SetText(uiName, kNoticeElement, text);
    FitNotice(label);
}

void ShowCheck(const std::string& uiName, const std::string& report, bool judged) {
    const firmware::Decision decision = firmware::Judge(judged ? std::string_view(report) : std::string_view());
    if (tk::Obj button = Button(uiName); !button.str().empty()) {
        tk::Call({button, "configure", "-state", decision.buttonEnabled ? "normal" : "disabled"});
    }
    Fun::SetText(uiName, "Button_4", decision.buttonText);
    if (decision.labelText) Fun::SetText(uiName, "Label_7", *decision.labelText);
    const app::FlashState state = app::ReadFlashState();
    if (!state.note.empty()) app::LogLine("note=" + state.note + "; it is taken as no record");
    if (state.restartPending) {
        ShowRestartPending(uiName);
    } else if (state.kind == app::FlashState::Kind::Interrupted) {
        ShowNotice(uiName, app::InterruptedText(state.record));
    }
    if (decision.warnUser) Fun::MessageBox(firmware::kNoInformationWarning);
}

void FollowRunningFlash(const std::string& uiName, std::function<void()> then) {
    RunningFlashWatch::Start(uiName, std::move(then));
}

void Button_4_onCommand(const std::string& uiName, const std::string&) {
    // One flash at a time: while any tool run is in progress (the start-up check included), a press
    // that reached this handler by whatever path starts nothing.
    if (app::ToolRunInProgress()) return;
    const firmware::ToolPaths paths = firmware::PathsIn(app::ProgramDirectory());
    app::LogLine(app::UpgradeCommandLine(paths));

    // Another front end's flash runs now: say so, then follow it.
    if (app::FlashState state = app::ReadFlashState(); state.kind == app::FlashState::Kind::Running) {
        app::LogLine("note=" + app::RunningFlashRefusal(state.record).message + " Nothing was started.");
        app::ReportFlashRefused(app::RunningFlashRefusal(state.record));
        const ButtonHeld held(uiName);
        FollowRunningFlash(uiName, [uiName, held] {
            held.restore();
            if (app::ReadFlashState().restartPending) ShowRestartPending(uiName);
        });
        Fun::MessageBox(app::kLockHeldMessage);
        return;
    }

    tk::Obj window = FormWindow(uiName);
    app::KeeperReport ran;
    int interruption = 0;
    // The button cannot be pressed while the flash runs, and looks so; it gets its state back after.
    const ButtonHeld held(uiName);
    {
        platform::FlashWindow guard(static_cast<platform::NativeWindow>(tk::Call({"winfo", "id", window}).toInt()),
                                    app::kFlashReason);
        std::optional<StatusLine> status;
        ProgressMailbox mailbox;
        std::atomic<bool> flashing{false};
        auto start = std::chrono::steady_clock::now();
        auto tick = [&] {
            if (!flashing) return;
            if (!status) {
                status.emplace(uiName);
                start = std::chrono::steady_clock::now();
            }
            app::FlashProgress latest = mailbox.get();
            status->show(std::chrono::steady_clock::now() - start, latest);
            guard.showProgress(latest.percent);
        };
        app::KeeperEvents events;
        // The keeper's notes, shown where this program shows its lines (the log file has them).
        events.onLine = [](std::string_view line) { app::LogStreamLine(line); };
        events.onFlashStarted = [&] { flashing = true; };
        events.onProgress = [&](const app::FlashProgress& progress) { mailbox.put(progress); };
        events.onToolError = [](std::string_view text) {
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
        };
        // From here until the outcome is in, a request to end the program waits.
        platform::DeferredInterruptions deferred(app::kNotInterruptibleNotice);
        app::RunKeepingWindowAlive(
            window, [&] { ran = app::FlashInKeeper(app::ProgramDirectory(), events); }, tick,
            std::chrono::milliseconds(100));
    }
    interruption = platform::DeferredInterruptions::Pending();
    held.restore();

    if (ran.refusal) {
        using Kind = app::FlashRefusal::Kind;
        switch (ran.refusal->kind) {
            case Kind::LockHeld: {
                const ButtonHeld following(uiName);
                FollowRunningFlash(uiName, [uiName, following] {
                    following.restore();
                    if (app::ReadFlashState().restartPending) ShowRestartPending(uiName);
                });
                Fun::MessageBox(app::kLockHeldMessage);
                break;
            }
            case Kind::RestartPending:
                ShowRestartPending(uiName);
                Fun::MessageBox(ran.refusal->message);
                break;
            case Kind::PackageInvalid:
                // Changed since the start-up check: nothing from it is offered again, and the notice
                // keeps the reason after the box is closed.
                if (tk::Obj button = Button(uiName); !button.str().empty()) {
                    tk::Call({button, "configure", "-state", "disabled"});
                }
                ShowNotice(uiName, ran.refusal->message);
                Fun::MessageBox(ran.refusal->message);
                break;
            default:
                Fun::MessageBox(ran.refusal->message);
                break;
        }
        platform::EndAsRequested(interruption);
        return;
    }
    if (!ran.outcome) {
        // The keeper's check found the latest revision (someone upgraded the disk meanwhile): the
        // window shows it. A check without information (the tool is missing) changes nothing: the
        // log has it, and the button stays for another try.
        if (ran.check) {
            const bool judged = !ran.check->run.timedOut && !ran.check->run.stopped;
            if (firmware::Judge(judged ? ran.check->run.output : "").verdict == firmware::Verdict::LatestRevision) {
                ShowCheck(uiName, ran.check->run.output, judged);
            }
        }
        platform::EndAsRequested(interruption);
        return;
    }
    if (interruption) {
        // Asked to end during the flash: the run is logged; the program ends as it was asked.
        app::LogLine("note=asked to end during the upgrade; the program ends now that the tool has exited");
        app::LogRestart(false, false);
        platform::EndAsRequested(interruption);
    }
    if (!ran.outcome->completed) return;

    ShowRestartPending(uiName);
    Fun::MessageBox(firmware::kRestartNotice);
    std::string error;
    const bool started = app::StartRestart(&error);
    app::LogRestart(true, started, error);
}

}  // namespace Brenlow_cmd
