// The machine's log file, where support staff find what the programs did on this machine, and
// appending to it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The log file in the machine's application-data place:
//   Windows: %ProgramData%\Upgrade FW Info Tools\Brenlow.log
//   elsewhere: $XDG_STATE_HOME/upgrade-fw-info-tools/Brenlow.log, with ~/.local/state when
//   XDG_STATE_HOME is unset or not an absolute path.
// Empty when the place cannot be found (no home directory).
std::filesystem::path MachineLogFile();

// Appends `bytes` to the file at `path` in one write, creating the file and its directory when
// they are missing; other processes may append to the same file at the same time. False on any
// failure; never throws.
bool AppendToLogFile(const std::filesystem::path& path, std::string_view bytes);

// The local time now for a log line: "2026-12-15 08:07:10.123 +0100".
std::string LogTimestamp();

}  // namespace platform
