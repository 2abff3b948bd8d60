// The machine's log file, where support staff find what the programs did on this machine, and
// appending to it so that nobody else can steer where the bytes go.
#pragma once

#include <cstdint>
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

// Past this size the log file is rotated: before an entry that would take it beyond the limit, the
// file becomes "<name>.1<ext>" beside it (replacing an earlier one) and a new file is begun.
inline constexpr std::uintmax_t kLogFileLimit = 10 * 1024 * 1024;

// The earlier file that rotation keeps beside `file`: "Brenlow.log" -> "Brenlow.1.log".
std::filesystem::path RotatedLogFile(const std::filesystem::path& file);

// Appends `entry` to the log file at `path` as one entry, or writes nothing of it. Never throws and
// never blocks on what it finds in the file's place.
//
// The file's folder is the program's own: the folders above it are used as they are (made when
// missing), while that folder and the file are made by this program and nobody else may have put
// something in their place:
//   POSIX: each is opened without following a link, the folder from the one above it and the file
//   from the folder; both must be owned by this process's user, the file must be a regular file
//   with one name (no hard link into another file). A named pipe or a device is never waited for.
//   Windows: only an elevated run (an administrator's or the system's) writes. The folder is made
//   with its own security (SYSTEM and Administrators full control, Users read) and owned by the
//   Administrators; neither the folder nor the file may be a reparse point (link, junction) or owned
//   by anyone else than SYSTEM or the Administrators. An unelevated run makes nothing and writes
//   nothing (it could only plant a folder that elevated runs would then refuse).
// Several processes may append at once; each entry goes in whole and starts on a line of its own
// (a line end goes first when the file does not end with one). A failed or short write (a full disk,
// a file-size limit) is taken back, so the file keeps no part of the entry.
//
// True when the entry was written. Otherwise false, with `problem` (when given) saying why, in a
// few words that name the place.
bool AppendToLogFile(const std::filesystem::path& path, std::string_view entry, std::string* problem = nullptr);

// Makes a write beyond the process's file-size limit fail rather than end the process (SIGXFSZ is
// ignored; programs the process starts get the default again). Called first thing by the programs.
void KeepFileSizeLimitFromEndingTheProcess();

// The local time now for a log line: "2026-12-15 08:07:10.123 +0100".
std::string LogTimestamp();

}  // namespace platform
