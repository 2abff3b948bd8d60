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

platform::ProcessResult RunToolKeepingWindowAlive(const tk::Obj& window, const std::filesystem::path& tool,
                                                  const std::vector<std::string>& args,
                                                  std::optional<std::chrono::milliseconds> timeLimit) {
    tk::BusyGuard busy(window);
    return tk::ServeEventsWhileRunning([&] { return platform::RunCapture(tool, args, timeLimit); });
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
