#include "app/program.h"

#include <cstdio>
#include <system_error>

#include "app/restart_command.h"
#include "platform/restart.h"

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

namespace {
std::FILE* g_log = nullptr;
}

void SetLogStream(std::FILE* stream) { g_log = stream; }

void LogLine(std::string_view line) {
    std::FILE* out = g_log ? g_log : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void LogCutOutput(const platform::ProcessResult& run, const platform::RunOptions& options) {
    if (!run.cut) return;
    LogLine("note=the tool wrote " + std::to_string(run.outputBytes) + " bytes; only the first " +
            std::to_string(options.keepAtMost) + " were kept");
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
