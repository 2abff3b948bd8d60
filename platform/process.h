// Running a program with an argument vector (no command interpreter anywhere) and capturing what it
// writes to its standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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
    bool stopped = false;        // RunOptions::stopRequested ended the run
};

struct RunOptions {
    // The program's own run time. None: never cut off. Past it the program, and the processes it
    // started, are killed.
    std::optional<std::chrono::milliseconds> timeLimit;
    // A text searched for in everything the program writes, however much of it is kept.
    std::string_view watchFor;
    // How much of the output is kept; the rest is read and discarded.
    size_t keepAtMost = kKeptOutputLimit;
    // A run that must not be disturbed by whatever disturbs its starter (a firmware flash): the
    // program runs in a session (POSIX) or process group (Windows) of its own, so that a terminal's
    // Ctrl-C or hang-up does not reach it. POSIX: it keeps SIGPIPE and SIGHUP as the caller has them
    // (the flash keeper ignores both); every other signal is at its default. Only for runs without a
    // time limit.
    bool ownSession = false;
    // Called with each piece of the program's standard error as it arrives (on the thread that runs
    // the program). None: standard error is the caller's.
    std::function<void(std::string_view)> onError;
    // Asked whenever the run wakes (at least every tenth of a second while it is set): true stops
    // the run as the time limit would (the program and what it started are killed; `stopped`).
    std::function<bool()> stopRequested;
    // Called with the program's process id once it has been made, before it runs (on the thread
    // that runs it): the program is held until this returns (POSIX: it waits before its exec;
    // Windows: it is made suspended), so that the caller can record it first. False: the program
    // is ended without having run, and the run reports it as not started.
    std::function<bool(long long)> onStarted;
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

// A program started apart from its starter, which follows what it writes: in a session (POSIX) or
// process group (Windows) of its own, outside the starter's job where that is allowed, with no
// console window; standard input and standard error the null device, standard output a pipe that
// the starter reads; no other descriptor or handle of the starter. It goes on when the starter
// ends. POSIX: started with posix_spawn, so that no code of the (threaded) starter runs between
// fork and exec.
class DetachedProcess {
public:
    // The environment variable that a program started this way finds set: a program that was
    // started as a keeper never starts another one (a test program that does not know the
    // keeper's option would otherwise start itself again and again).
    static constexpr const char* kDetachedMark = "BRENLOW_DETACHED";

    // Null when it could not be started; `error` (when given) then says why.
    // `shownAs`, when given, is its argv[0] (the name a process list shows) in place of `program`.
    static std::unique_ptr<DetachedProcess> Start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  std::string* error = nullptr,
                                                  const std::string& shownAs = {});
    // Closes the pipe; never waits for the program nor stops it (it is reaped when it ends).
    ~DetachedProcess();
    DetachedProcess(const DetachedProcess&) = delete;
    DetachedProcess& operator=(const DetachedProcess&) = delete;

    // Waits for what the program writes next: those bytes, or empty once its output has ended.
    std::string read();

    struct State;

private:
    explicit DetachedProcess(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform
