#include "app/program.h"

#include <cstdio>
#include <system_error>

#include "app/restart_command.h"
#include "platform/restart.h"
#include "tk/background.h"

namespace app {

namespace {
std::filesystem::path& Directory() {
    static std::filesystem::path directory = [] {
        std::error_code ec;
        return std::filesystem::current_path(ec);
    }();
    return directory;
}
}  // namespace

void SetProgramDirectory(std::filesystem::path directory) { Directory() = std::move(directory); }
const std::filesystem::path& ProgramDirectory() { return Directory(); }

void LogLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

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
    if (run.cut) {
        LogLine("note=the tool wrote " + std::to_string(run.outputBytes) + " bytes; only the first " +
                std::to_string(options.keepAtMost) + " were kept");
    }
    return run;
}

std::vector<std::string> RestartCommand() {
    std::vector<std::string> command = ConfiguredRestartCommand();
    return command.empty() ? platform::DefaultRestartCommand() : command;
}

bool StartRestart() {
    std::vector<std::string> command = RestartCommand();
    if (command.empty()) return false;
    std::filesystem::path program(std::u8string(command[0].begin(), command[0].end()));
    return platform::StartDetached(program, std::vector<std::string>(command.begin() + 1, command.end()));
}

}  // namespace app
