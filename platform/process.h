// Running a program with an argument vector (no command interpreter anywhere) and capturing what it
// writes to its standard output.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
    std::string output;     // the whole standard output: raw bytes, or decoded text (RunCapture)
    bool started = false;   // false: the program could not be started; output is empty
    bool timedOut = false;  // the time limit passed and the program was killed
    int exitStatus = -1;    // the exit code, 128 + signal number when killed by a signal
};

// Starts `program` with `args` (each passed as one argument, whatever it holds). Standard input is
// the null device, standard error is the caller's, standard output is read to its end, however
// large, and the child is reaped. With a time limit, a program (and the processes it started)
// still running then is killed.
ProcessResult RunCaptureBytes(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

// RunCaptureBytes, with the output decoded from the system's character set to UTF-8 (see
// DecodeSystemText).
ProcessResult RunCapture(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

// Starts `program` with `args` and returns at once: its output is discarded, it is not waited for,
// and it is reaped when it ends. A program given without a directory is looked up on PATH.
// Returns whether it started.
bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace platform
