#include "app/tool_run.h"

#include <tcl.h>

#include "app/program.h"
#include "fun/tk/background.h"

namespace app {

namespace {

bool g_toolRunning = false;

// Marks the one tool run in progress, from start to end, on every way out.
class ToolRunMark {
public:
    ToolRunMark() { g_toolRunning = true; }
    ~ToolRunMark() { g_toolRunning = false; }
    ToolRunMark(const ToolRunMark&) = delete;
    ToolRunMark& operator=(const ToolRunMark&) = delete;
};

// Runs a callable on this thread at a fixed interval while it lives.
class Ticker {
public:
    Ticker(const std::function<void()>& tick, std::chrono::milliseconds every) : tick_(tick), every_(every) {
        if (tick_) timer_ = Tcl_CreateTimerHandler(static_cast<int>(every_.count()), Fire, this);
    }
    ~Ticker() {
        if (timer_) Tcl_DeleteTimerHandler(timer_);
    }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

private:
    static void Fire(ClientData data) {
        auto* self = static_cast<Ticker*>(data);
        self->timer_ = Tcl_CreateTimerHandler(static_cast<int>(self->every_.count()), Fire, self);
        try {
            self->tick_();
        } catch (...) {
            // A display that cannot be updated must not end the run it shows.
        }
    }
    const std::function<void()>& tick_;
    std::chrono::milliseconds every_;
    Tcl_TimerToken timer_ = nullptr;
};

}  // namespace

bool ToolRunInProgress() noexcept { return g_toolRunning; }

bool RunKeepingWindowAlive(const tk::Obj& window, const std::function<void()>& work,
                           const std::function<void()>& tick, std::chrono::milliseconds tickEvery) {
    if (g_toolRunning) return false;
    ToolRunMark running;
    tk::BusyGuard busy(window);
    Ticker ticker(tick, tickEvery);
    tk::ServeEventsWhile(work);
    return true;
}

std::optional<platform::ProcessResult> RunToolKeepingWindowAlive(const tk::Obj& window,
                                                                 const std::filesystem::path& tool,
                                                                 const std::vector<std::string>& args,
                                                                 const platform::RunOptions& options) {
    std::optional<platform::ProcessResult> run;
    if (!RunKeepingWindowAlive(window, [&] { run = platform::RunCapture(tool, args, options); })) return std::nullopt;
    LogCutOutput(*run, options);
    return run;
}

}  // namespace app
