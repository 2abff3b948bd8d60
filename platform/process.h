// Running a program with an argument vector (no command interpreter anywhere) and capturing what it
// writes to its standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/output_capture.h"

namespace platform {

struct ProcessResult {
    std::string output;          // standard output as kept: raw bytes, or decoded text (RunCapture)
    bool started = false;        // false: the program could not be started; output is empty
    std::string startError;      // why it could not be started: the system's reason
    bool timedOut = false;       // the time limit passed and the program was killed
    int exitStatus = -1;         // the exit code, 128 + signal number when killed by a signal
    bool cut = false;            // the output was longer than the limit; `output` is its start
    uint64_t outputBytes = 0;    // how many bytes the output had in all, kept or not
    bool markerFound = false;    // RunOptions::watchFor occurs in the whole output
};

struct RunOptions {
    // The program's own run time. None: never cut off. Past it the program, and the processes it
    // started, are killed.
    std::optional<std::chrono::milliseconds> timeLimit;
    // A text searched for in everything the program writes, however much of it is kept.
    std::string_view watchFor;
    // How much of the output is kept; the rest is read and discarded.
    size_t keepAtMost = kKeptOutputLimit;
    // A run that must outlive whatever started it (a firmware flash): the program runs in a session
    // (POSIX) or process group and job-free place (Windows) of its own, so that a terminal's Ctrl-C
    // or hang-up does not reach it, with SIGPIPE and SIGHUP ignored (POSIX), so that a reader that
    // has gone does not end it. Only for runs without a time limit.
    bool ownSession = false;
    // Descriptors (POSIX) or handles (Windows) the program inherits, so that what they hold (a
    // lock, an inhibitor) lasts as long as the program does.
    std::vector<std::intptr_t> inherit;
    // Called with each piece of raw output as it arrives (on the thread that runs the program).
    std::function<void(std::string_view)> onOutput;
};

// Moves what a capture kept and learnt into the run's result.
inline void TakeCapture(OutputCapture& capture, ProcessResult& result) {
    result.output = capture.takeText();
    result.cut = capture.cut();
    result.outputBytes = capture.totalBytes();
    result.markerFound = capture.markerFound();
}

// After the program itself has exited, what is still waiting in the pipe is read for at most this
// long; a process it left behind holding its output is never waited for (nor killed).
inline constexpr std::chrono::milliseconds kExitGrace{500};

// Starts `program` with `args` (each passed as one argument, whatever it holds). Standard input is
// the null device, standard error is the caller's. Standard output is read until the program has
// exited and what it wrote has been read (or until its end, when that comes first), however large,
// and the program is always reaped, on every way out (an exception included).
ProcessResult RunCaptureBytes(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const RunOptions& options = {});

// RunCaptureBytes, with the output decoded from the system's character set to UTF-8 (see
// DecodeSystemText).
ProcessResult RunCapture(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const RunOptions& options = {});

// Starts `program` with `args` and returns at once: its output is discarded, it is not waited for,
// and it is reaped when it ends. A program given without a directory is looked up on PATH.
// Returns whether it started; when not, `error` (when given) receives the system's reason.
bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   std::string* error = nullptr);

}  // namespace platform
