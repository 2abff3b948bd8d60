#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/process.h"
#include "platform/text_decode.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_command_line.h"

namespace platform {

namespace {

std::wstring Wide(const std::string& utf8) { return win32::ToWide(utf8); }

// The command line: the program in quotes, then each argument quoted for the C runtime's parser.
std::wstring CommandLine(const std::wstring& program, const std::vector<std::string>& args) {
    std::vector<std::wstring> wide;
    for (const std::string& arg : args) wide.push_back(Wide(arg));
    return WindowsCommandLine(program, wide);
}

HANDLE OpenNul(DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kExitTickMs = 20;

// A started tool, its output pipe and its job (a run with a time limit). Whatever way the run
// leaves (an exception included), the tool is waited for: one with a time limit is terminated with
// everything it started; any other (the upgrade, which must never be cut short) has its output
// drained and discarded until it exits.
class Child {
public:
    Child(HANDLE process, HANDLE output, HANDLE job) : process_(process), output_(output), job_(job) {}
    ~Child() {
        if (!finished_) {
            if (job_) {
                TerminateJobObject(job_, 137);
            } else {
                char sink[1 << 14];
                while (!exited(kExitTickMs)) {
                    DWORD waiting = 0, n = 0;
                    if (output_ && PeekNamedPipe(output_, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
                        ReadFile(output_, sink, sizeof sink < waiting ? DWORD{sizeof sink} : waiting, &n, nullptr);
                    } else if (output_ && GetLastError() == ERROR_BROKEN_PIPE) {
                        closeOutput();
                    }
                }
            }
            WaitForSingleObject(process_, INFINITE);
        }
        closeOutput();
        CloseHandle(process_);
        if (job_) CloseHandle(job_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // How many bytes are waiting in the pipe; nothing at the end of the output.
    std::optional<DWORD> waiting() {
        DWORD count = 0;
        if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &count, nullptr)) return std::nullopt;
        return count;
    }
    // Reads at most size bytes that are waiting (never blocks when waiting() said so).
    DWORD read(char* buffer, DWORD size) {
        DWORD n = 0;
        if (!ReadFile(output_, buffer, size, &n, nullptr)) return 0;
        return n;
    }
    // Whether the tool has exited, waiting at most `ms` for it.
    bool exited(DWORD ms) {
        if (!finished_ && WaitForSingleObject(process_, ms) == WAIT_OBJECT_0) finished_ = true;
        return finished_;
    }
    void terminate() {
        if (job_) TerminateJobObject(job_, 137);
        WaitForSingleObject(process_, INFINITE);
        finished_ = true;
    }
    void closeOutput() {
        if (output_) CloseHandle(output_);
        output_ = nullptr;
    }
    int status() const {
        DWORD code = 0;
        return GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
    }

private:
    HANDLE process_;
    HANDLE output_;
    HANDLE job_;
    bool finished_ = false;
};

ProcessResult Run(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const RunOptions& options, OutputCapture& capture) {
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 20)) return result;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = OpenNul(GENERIC_READ);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    std::wstring application = program.wstring();
    std::wstring line = CommandLine(application, args);
    // A cut-off run must take the processes the tool started with it: they all go into one job.
    HANDLE job = options.timeLimit ? CreateJobObjectW(nullptr, nullptr) : nullptr;
    BOOL started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | (job ? CREATE_SUSPENDED : 0), nullptr, nullptr, &startup, &info);
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) {
        CloseHandle(readEnd);
        if (job) CloseHandle(job);
        return result;
    }
    result.started = true;
    if (job) {
        AssignProcessToJobObject(job, info.hProcess);
        ResumeThread(info.hThread);
    }
    CloseHandle(info.hThread);
    Child child(info.hProcess, readEnd, job);

    std::optional<Clock::time_point> deadline;
    if (options.timeLimit) deadline = Clock::now() + *options.timeLimit;
    constexpr DWORD kPiece = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    size_t kept = 0;
    auto readWaiting = [&](DWORD count) {
        DWORD space = kPiece - static_cast<DWORD>(kept);
        DWORD n = child.read(buffer.get() + kept, count < space ? count : space);
        size_t filled = kept + n;
        kept = capture.feed(std::string_view(buffer.get(), filled));
        std::memmove(buffer.get(), buffer.get() + filled - kept, kept);
        return n;
    };
    bool outputEnded = false;
    for (;;) {
        // The deadline holds whatever the pipe does, a flood included.
        if (deadline && Clock::now() >= *deadline) {
            result.timedOut = true;
            break;
        }
        std::optional<DWORD> waiting = child.waiting();
        if (!waiting) {
            outputEnded = true;
            break;
        }
        if (*waiting > 0) {
            readWaiting(*waiting);
            if (!child.exited(0)) continue;
        }
        DWORD tick = kExitTickMs;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            tick = left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, kExitTickMs));
        }
        if (child.exited(*waiting > 0 ? 0 : tick)) {
            // The tool has ended: what it wrote is in the pipe already. Read that, within the grace
            // time, and never wait for a process it left behind with the pipe open.
            const auto until = Clock::now() + kExitGrace;
            while (Clock::now() < until) {
                std::optional<DWORD> left = child.waiting();
                if (!left || *left == 0 || readWaiting(*left) == 0) break;
            }
            break;
        }
    }
    if (outputEnded) {
        while (!child.exited(kExitTickMs)) {
            if (deadline && Clock::now() >= *deadline) {
                result.timedOut = true;
                break;
            }
        }
    }
    if (result.timedOut) child.terminate();
    child.closeOutput();
    child.exited(INFINITE);
    capture.finish(std::string_view(buffer.get(), kept));
    result.exitStatus = child.status();
    TakeCapture(capture, result);
    return result;
}

}  // namespace

ProcessResult RunCaptureBytes(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const RunOptions& options) {
    OutputCapture capture(false, options.keepAtMost, options.watchFor);
    return Run(program, args, options, capture);
}

ProcessResult RunCapture(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
    OutputCapture capture(true, options.keepAtMost, options.watchFor);
    return Run(program, args, options, capture);
}

bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args, std::string* error) {
    HANDLE nulIn = OpenNul(GENERIC_READ), nulOut = OpenNul(GENERIC_WRITE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nulIn;
    startup.hStdOutput = nulOut;
    startup.hStdError = nulOut;
    PROCESS_INFORMATION info{};
    std::wstring application = program.wstring();
    std::wstring line = CommandLine(application, args);
    // A program given with a directory is run from exactly there; a bare name is searched for.
    bool hasDirectory = program.has_parent_path();
    BOOL started = CreateProcessW(hasDirectory ? application.c_str() : nullptr, line.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    if (nulIn != INVALID_HANDLE_VALUE) CloseHandle(nulIn);
    if (nulOut != INVALID_HANDLE_VALUE) CloseHandle(nulOut);
    if (!started) return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace platform
