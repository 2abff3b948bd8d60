// What the running program has around its form: its directory, its log on standard output, the
// tool runs that keep the window alive, and the restart command it was built with.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "tk/obj.h"

namespace app {

// The directory the program lies in (set once by the entry; tests set their own).
void SetProgramDirectory(std::filesystem::path directory);
const std::filesystem::path& ProgramDirectory();

// Writes one line to standard output and flushes it at once: a restart must not lose it.
void LogLine(std::string_view line);

// Runs a tool to its end while `window` keeps repainting but no user input reaches the program and
// the window cannot be closed. One tool run at a time: while one runs (the start-up check
// included), another is refused and gives nothing. Logs a line when the output had to be cut.
std::optional<platform::ProcessResult> RunToolKeepingWindowAlive(const tk::Obj& window,
                                                                 const std::filesystem::path& tool,
                                                                 const std::vector<std::string>& args,
                                                                 const platform::RunOptions& options);

// Whether a tool run is in progress now.
bool ToolRunInProgress() noexcept;

// The restart command this program was built with (program, then arguments).
std::vector<std::string> RestartCommand();
// Starts the restart command without waiting for it; false when it could not be started.
bool StartRestart();

}  // namespace app
