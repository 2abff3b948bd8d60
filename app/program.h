// What the running program has around its firmware logic, shared by the window program and the
// console companion: its directory, its log lines, and the restart command it was built with.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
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
// at once: a restart must not lose it. The same line, each of its lines after a timestamp, is
// appended to the log file as one entry (the machine's one unless SetLogFile chose another); an
// entry the log file does not take is passed over, and the first one passed over in a process is
// told on standard error.
void LogLine(std::string_view line);
void SetLogStream(std::FILE* stream);
// Sends LogLine's lines to `sink` instead of the log stream (the keeper hands them to its starter);
// empty: the stream again.
void SetLogSink(std::function<void(std::string_view)> sink);
// Writes a line to the log stream only: a line that is in the log file already (a keeper's).
void LogStreamLine(std::string_view line);
// Appends a line to the log file only (what came of a run, for support staff), not to the log.
void LogFileLine(std::string_view line);
// The log file's path; empty: no log file.
void SetLogFile(std::filesystem::path file);

// The most a log file entry holds of its line's text, timestamps and line ends included.
inline constexpr size_t kLogEntryLimit = 64 * 1024;

// The log file's entry for `line` at `timestamp`: each of its lines (a CR before the LF is part
// of the line end) after the timestamp and a blank, each ended by `lineEnd`; every line after the
// first is marked as a part of the first: "<word>| " where the first line starts with a word and
// "=" or "|" ("result| "; a line already marked so stays as it is), else "| ". When that would take
// more than kLogEntryLimit bytes, the entry holds the line's beginning up to the limit (never part
// of a UTF-8 sequence), then a "note=" line that counts what was left out.
std::string LogFileEntry(std::string_view line, std::string_view timestamp, std::string_view lineEnd);

// A path as one argument or one JSON text: its bytes as they are (POSIX), UTF-8 (Windows).
std::string PathText(const std::filesystem::path& path);
// The path an argument made by PathText names.
std::filesystem::path PathFromText(const std::string& text);

// Logs a line when a run's output had to be cut.
void LogCutOutput(const platform::ProcessResult& run, const platform::RunOptions& options);

// The restart command this program was built with (program, then arguments).
std::vector<std::string> RestartCommand();
// Starts the restart command without waiting for it; false when it could not be started, with the
// system's reason in `error` when given.
bool StartRestart(std::string* error = nullptr);

}  // namespace app
