#include "app/Brenlow_cmd.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "app/firmware.h"
#include "app/flash.h"
#include "app/program.h"
#include "app/tool_run.h"
#include "platform/flash_window.h"
#include "platform/interruptions.h"
#include "runtime/Fun.h"
#include "tk/interp.h"

namespace Brenlow_cmd {

namespace {

// The status line's second line: the time since the start, the percentage when there is one and
// the tool's latest line, cut to fit.
constexpr size_t kStatusLetters = 52;

// The latest progress, handed from the thread that runs the tool to the window's thread.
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

// A label below the button, there only while the flash runs.
class StatusLine {
public:
    explicit StatusLine(const tk::Obj& window) {
        const std::string parent = window.str() == "." ? "" : window.str();
        label_ = tk::Obj(parent + ".flash_status");
        tk::Call({"label", label_, "-bg", "#efefef", "-fg", "#202020", "-anchor", "nw", "-justify", "left",
                  "-font", "TkDefaultFont"});
        Fun::SetControlPlace(label_, 39, 363, 420, 40);
    }
    ~StatusLine() {
        try {
            tk::Call({"destroy", label_});
        } catch (...) {
        }
    }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    void show(std::chrono::steady_clock::duration elapsed, const app::FlashProgress& progress) {
        const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
        char clock[32];
        std::snprintf(clock, sizeof clock, "%ld:%02ld", seconds / 60, seconds % 60);
        std::string second = clock;
        if (progress.percent) second += "   " + std::to_string(*progress.percent) + "%";
        if (!progress.line.empty()) second += "   " + app::PlainLine(progress.line, kStatusLetters);
        // Passed as one word: the toolkit shows it as it is, never as markup or script.
        tk::Call({label_, "configure", "-text", std::string(app::kFlashStatusText) + "\n" + second});
    }

private:
    tk::Obj label_;
};

}  // namespace

void Button_4_onCommand(const std::string& uiName, const std::string&) {
    // One flash at a time: while any tool run is in progress (the start-up check included), a press
    // that reached this handler by whatever path starts nothing.
    if (app::ToolRunInProgress()) return;
    app::Flash flash(firmware::PathsIn(app::ProgramDirectory()));
    app::LogLine(flash.commandLine());
    if (std::optional<app::FlashRefusal> refusal = flash.lock()) {
        app::LogLine("note=" + refusal->message + " Nothing was started.");
        Fun::MessageBox(refusal->message);
        return;
    }

    Fun::Value root = Fun::GetElement(uiName, "root");
    tk::Obj window = root.is<tk::Obj>() ? *root.getIf<tk::Obj>() : tk::Obj(".");
    std::optional<std::variant<app::FlashOutcome, app::FlashRefusal>> ran;
    {
        platform::FlashWindow guard(static_cast<platform::NativeWindow>(tk::Call({"winfo", "id", window}).toInt()),
                                    app::kFlashReason);
        StatusLine status(window);
        ProgressMailbox mailbox;
        const auto start = std::chrono::steady_clock::now();
        auto tick = [&] {
            app::FlashProgress latest = mailbox.get();
            status.show(std::chrono::steady_clock::now() - start, latest);
            guard.showProgress(latest.percent);
        };
        tick();
        app::RunKeepingWindowAlive(
            window, [&] { ran = flash.run([&](const app::FlashProgress& progress) { mailbox.put(progress); }); },
            tick);
    }
    if (!ran) return;
    if (auto* refusal = std::get_if<app::FlashRefusal>(&*ran)) {
        Fun::MessageBox(refusal->message);
        return;
    }
    const app::FlashOutcome& outcome = std::get<app::FlashOutcome>(*ran);
    if (outcome.interruption) {
        // Asked to end during the flash: the run is logged; the program ends as it was asked.
        app::Flash::LogRestart(false, false);
        platform::EndAsRequested(outcome.interruption);
    }
    if (!outcome.completed) return;

    Fun::MessageBox(firmware::kRestartNotice);
    std::string error;
    const bool started = app::StartRestart(&error);
    app::Flash::LogRestart(true, started, error);
}

}  // namespace Brenlow_cmd
