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

// Runs a tool to its end while `window` keeps repainting but takes no input and cannot be closed.
platform::ProcessResult RunToolKeepingWindowAlive(const tk::Obj& window, const std::filesystem::path& tool,
                                                  const std::vector<std::string>& args,
                                                  std::optional<std::chrono::milliseconds> timeLimit);

// The restart command this program was built with (program, then arguments).
std::vector<std::string> RestartCommand();
// Starts the restart command without waiting for it; false when it could not be started.
bool StartRestart();

}  // namespace app
