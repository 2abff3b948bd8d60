#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/process.h"
#include "platform/text_decode.h"
#include "platform/win32/system_message.h"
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
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The handles a started program inherits, and only those: inheritable duplicates, named to
// CreateProcessW in a PROC_THREAD_ATTRIBUTE_HANDLE_LIST, so that a program another thread starts
// meanwhile inherits none of them (a pipe's write end inherited there would keep that pipe open),
// closed again once the program has started.
class InheritedHandles {
public:
    InheritedHandles() = default;
    ~InheritedHandles() {
        if (list_) DeleteProcThreadAttributeList(list_);
        for (HANDLE handle : copies_) CloseHandle(handle);
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    // A duplicate of `handle` that the program inherits; nullptr for no handle, or (with the
    // system's error set) for one that cannot be duplicated.
    HANDLE add(HANDLE handle) {
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            return nullptr;
        }
        copies_.push_back(copy);
        return copy;
    }
    bool empty() const noexcept { return copies_.empty(); }

    // Names the handles in `startup`'s attribute list; false where the system has no such list
    // (every inheritable handle is then inherited).
    bool attach(STARTUPINFOEXW& startup) {
        if (copies_.empty()) return false;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) return false;
        storage_.reset(new char[size]);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
        list_ = list;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, copies_.data(),
                                       copies_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return false;
        }
        startup.lpAttributeList = list;
        return true;
    }

private:
    std::vector<HANDLE> copies_;
    std::unique_ptr<char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts a program with the standard handles given (each may be null) and the handles in
// `inherit`, which it must receive. False with the system's error set when it did not start.
bool Start(const wchar_t* application, std::wstring& line, DWORD flags, HANDLE input, HANDLE output, HANDLE error,
           const std::vector<std::intptr_t>& inherit, PROCESS_INFORMATION& info) {
    DWORD failure = ERROR_SUCCESS;
    BOOL started = FALSE;
    {
        InheritedHandles handles;
        STARTUPINFOEXW startup{};
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = handles.add(input);
        startup.StartupInfo.hStdOutput = handles.add(output);
        startup.StartupInfo.hStdError = handles.add(error);
        for (std::intptr_t handle : inherit) {
            if (!handles.add(reinterpret_cast<HANDLE>(handle))) {
                // What the program must hold (a lock) cannot be handed over: it is not started without it.
                failure = GetLastError();
                if (failure == ERROR_SUCCESS) failure = ERROR_INVALID_HANDLE;
                break;
            }
        }
        if (failure == ERROR_SUCCESS) {
            const bool listed = handles.attach(startup);
            startup.StartupInfo.cb = listed ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
            started = CreateProcessW(application, line.data(), nullptr, nullptr, !handles.empty(),
                                     flags | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr, nullptr,
                                     &startup.StartupInfo, &info);
            if (!started && listed && GetLastError() == ERROR_INVALID_PARAMETER) {
                // A system that refuses one of the handles in a list (a console's pseudo handle):
                // every inheritable handle goes along instead.
                startup.StartupInfo.cb = sizeof(STARTUPINFOW);
                started = CreateProcessW(application, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                         &startup.StartupInfo, &info);
            }
            if (!started) failure = GetLastError();
        }
    }
    SetLastError(failure);
    return started;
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
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 20)) return result;
    HANDLE nul = OpenNul(GENERIC_READ);

    PROCESS_INFORMATION info{};
    std::wstring application = program.wstring();
    std::wstring line = CommandLine(application, args);
    // A cut-off run must take the processes the tool started with it: they all go into one job.
    HANDLE job = options.timeLimit ? CreateJobObjectW(nullptr, nullptr) : nullptr;
    DWORD flags = CREATE_NO_WINDOW | (job ? CREATE_SUSPENDED : 0);
    if (options.ownSession && !options.timeLimit) {
        // A process group of its own: the console's Ctrl-C and Ctrl-Break do not reach it. And no
        // job of this program's: a job that kills its processes when it is closed (a console's, a
        // deployment engine's) would end the flash with this program. Where the job does not let
        // it go, it stays there.
        flags |= CREATE_NEW_PROCESS_GROUP;
        BOOL inJob = FALSE;
        if (IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) && inJob) flags |= CREATE_BREAKAWAY_FROM_JOB;
    }
    BOOL started = Start(application.c_str(), line, flags, nul, writeEnd, GetStdHandle(STD_ERROR_HANDLE),
                         options.inherit, info);
    if (!started && (flags & CREATE_BREAKAWAY_FROM_JOB) && GetLastError() == ERROR_ACCESS_DENIED) {
        started = Start(application.c_str(), line, flags & ~CREATE_BREAKAWAY_FROM_JOB, nul, writeEnd,
                        GetStdHandle(STD_ERROR_HANDLE), options.inherit, info);
    }
    const DWORD startFailure = started ? 0 : GetLastError();
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) {
        result.startError = win32::SystemMessage(startFailure);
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
        if (options.onOutput && n > 0) options.onOutput(std::string_view(buffer.get() + kept, n));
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
    PROCESS_INFORMATION info{};
    std::wstring application = program.wstring();
    std::wstring line = CommandLine(application, args);
    // A program given with a directory is run from exactly there; a bare name is searched for.
    bool hasDirectory = program.has_parent_path();
    BOOL started = Start(hasDirectory ? application.c_str() : nullptr, line, CREATE_NO_WINDOW, nulIn, nulOut, nulOut,
                         {}, info);
    DWORD failure = started ? ERROR_SUCCESS : GetLastError();
    if (nulIn != INVALID_HANDLE_VALUE) CloseHandle(nulIn);
    if (nulOut != INVALID_HANDLE_VALUE) CloseHandle(nulOut);
    if (!started) {
        if (error) *error = win32::ToUtf8(application) + ": " + win32::SystemMessage(failure);
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace platform
