#include "app/tool_run.h"

#include "app/program.h"
#include "tk/background.h"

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

}  // namespace

bool ToolRunInProgress() noexcept { return g_toolRunning; }

std::optional<platform::ProcessResult> RunToolKeepingWindowAlive(const tk::Obj& window,
                                                                 const std::filesystem::path& tool,
                                                                 const std::vector<std::string>& args,
                                                                 const platform::RunOptions& options) {
    if (g_toolRunning) return std::nullopt;
    ToolRunMark running;
    tk::BusyGuard busy(window);
    platform::ProcessResult run =
        tk::ServeEventsWhileRunning([&] { return platform::RunCapture(tool, args, options); });
    LogCutOutput(run, options);
    return run;
}

}  // namespace app
