// What the running program has around its firmware logic, shared by the window program and the
// console companion: its directory, its log lines, and the restart command it was built with.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace app {

// The directory the program lies in (set once by the entry; tests set their own).
void SetProgramDirectory(std::filesystem::path directory);
const std::filesystem::path& ProgramDirectory();

// Writes one line to the log (standard output unless SetLogStream chose another) and flushes it
// at once: a restart must not lose it.
void LogLine(std::string_view line);
void SetLogStream(std::FILE* stream);

// Logs a line when a run's output had to be cut.
void LogCutOutput(const platform::ProcessResult& run, const platform::RunOptions& options);

// The restart command this program was built with (program, then arguments).
std::vector<std::string> RestartCommand();
// Starts the restart command without waiting for it; false when it could not be started.
bool StartRestart();

}  // namespace app
