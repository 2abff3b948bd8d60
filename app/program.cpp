/*
 * Keeps the process-wide state behind logging, the program's directory and the restart command.
 * LogLine hands a line to the sink when one is set, else to the stream, and then to LogFileLine,
 * which has LogFileEntry stamp and mark its lines before the append. The file's path is settled by
 * the first line logged, so SetLogFile has to run earlier if that line is to go elsewhere.
 * StartRestart launches whatever RestartCommand chooses.
 */
#include "app/program.h"

#include <cstdio>
#include <mutex>
#include <system_error>

#include "app/restart_command.h"
#include "platform/file_io.h"
#include "platform/log_file.h"
#include "platform/restart.h"

namespace app {

namespace {
// Starts as the current directory, looked up on the first call; a failed lookup leaves an empty
// path instead of throwing. Callers share one object, so a reference from ProgramDirectory sees a
// later SetProgramDirectory.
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
std::function<void(std::string_view)> g_sink;
// Guards g_logFile and g_toldSkippedEntry, and stays held during the append so that entries from
// two threads go in one after the other.
std::mutex g_logFileMutex;
std::optional<std::filesystem::path> g_logFile;  // nothing: the machine's, found at the first line
bool g_toldSkippedEntry = false;
}  // namespace

void SetLogStream(std::FILE* stream) { g_log = stream; }
void SetLogSink(std::function<void(std::string_view)> sink) { g_sink = std::move(sink); }
void SetLogFile(std::filesystem::path file) {
    std::lock_guard lock(g_logFileMutex);
    g_logFile = std::move(file);
    g_toldSkippedEntry = false;
}

namespace {
// The word that marks the lines after an entry's first: the first line's leading word when "=" or
// "|" follows it ("result", "output"), else none.
std::string_view ContinuationKey(std::string_view first) {
    // The word needs a character after it: "result=ok" gives "result", while "result" alone or
    // "2=x" gives none.
    size_t n = 0;
    while (n < first.size() && ((first[n] >= 'a' && first[n] <= 'z') || (first[n] >= 'A' && first[n] <= 'Z'))) ++n;
    if (n > 0 && n < first.size() && (first[n] == '=' || first[n] == '|')) return first.substr(0, n);
    return {};
}
}  // namespace

std::string LogFileEntry(std::string_view line, std::string_view timestamp, std::string_view lineEnd) {
    std::string entry;
    size_t kept = line.size();  // how much of `line` the entry holds
    // With the timestamp T, "result=ok\nfoo" has the marker "result|" and becomes "T result=ok"
    // and "T result| foo".
    const std::string marker = std::string(ContinuationKey(line.substr(0, line.find('\n')))) + "|";
    for (size_t start = 0;;) {
        size_t end = line.find('\n', start);
        std::string_view part = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && part.ends_with('\r')) part.remove_suffix(1);
        // A line after the first is marked as the first line's ("result| ..."), unless it is already,
        // so that no text from a tool or a path reads as a line of the program's own.
        std::string mark;
        if (start > 0) {
            // A marker of one character is the bare "|", which never counts as a mark already
            // there: "| x" is written as "| | x".
            const bool marked = marker.size() > 1 && part.starts_with(marker + " ");
            mark = marked ? "" : part.empty() ? marker : marker + " ";
        }
        size_t frame = timestamp.size() + 1 + mark.size() + lineEnd.size();
        if (entry.size() + frame + part.size() > kLogEntryLimit) {
            // Compared before subtracting because size_t would wrap below zero. A cut part is
            // longer than room, so part[room] is in range; the loop steps back until the first
            // byte left out no longer continues a UTF-8 sequence.
            size_t room = kLogEntryLimit > entry.size() + frame ? kLogEntryLimit - entry.size() - frame : 0;
            while (room > 0 && (static_cast<unsigned char>(part[room]) & 0xC0) == 0x80) --room;
            if (room > 0) entry.append(timestamp).append(" ").append(mark).append(part.substr(0, room)).append(lineEnd);
            kept = start + room;
            break;
        }
        entry.append(timestamp).append(" ").append(mark).append(part).append(lineEnd);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // A cut that loses only an empty last line leaves kept equal to the size, and no note is
    // written. The note itself comes on top of the limit.
    if (kept < line.size()) {
        entry.append(timestamp)
            .append(" note=the entry held " + std::to_string(line.size()) + " bytes; only the first " +
                    std::to_string(kept) + " were written to the log file")
            .append(lineEnd);
    }
    return entry;
}

void LogLine(std::string_view line) {
    if (g_sink) {
        g_sink(line);
    } else {
        LogStreamLine(line);
    }
    LogFileLine(line);
}

void LogStreamLine(std::string_view line) {
    std::FILE* out = g_log ? g_log : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

std::string PathText(const std::filesystem::path& path) {
#ifdef _WIN32
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

std::filesystem::path PathFromText(const std::string& text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

void LogFileLine(std::string_view line) {
    // Lines come from the window's thread and from the thread that runs a flash.
    std::lock_guard lock(g_logFileMutex);
    if (!g_logFile) g_logFile = platform::MachineLogFile();
    // An empty path stays stored as the answer, so later lines neither look the file up again nor
    // build an entry.
    if (g_logFile->empty()) return;
    std::string problem;
    // The append comes first in the condition, so it is tried for each line; the flag only
    // silences the message after the first failure.
    if (!platform::AppendToLogFile(*g_logFile, LogFileEntry(line, platform::LogTimestamp(), platform::kLineEnd),
                                   &problem) &&
        !g_toldSkippedEntry) {
        g_toldSkippedEntry = true;
        std::fprintf(stderr, "log file entry skipped: %s\n", problem.c_str());
        std::fflush(stderr);
    }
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

bool StartRestart(std::string* error) {
    std::vector<std::string> command = RestartCommand();
    if (command.empty()) {
        if (error) *error = "no restart command";
        return false;
    }
    // Going through u8string makes the path read the bytes as UTF-8 on Windows too, not in the
    // system's code page.
    std::filesystem::path program(std::u8string(command[0].begin(), command[0].end()));
    return platform::StartDetached(program, std::vector<std::string>(command.begin() + 1, command.end()), error);
}

}  // namespace app
