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

// Starts a program with the standard handles given (each may be null) and no other handle of this
// process. False with the system's error set when it did not start.
bool Start(const wchar_t* application, std::wstring& line, DWORD flags, HANDLE input, HANDLE output, HANDLE error,
           PROCESS_INFORMATION& info) {
    DWORD failure = ERROR_SUCCESS;
    BOOL started = FALSE;
    {
        InheritedHandles handles;
        STARTUPINFOEXW startup{};
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = handles.add(input);
        startup.StartupInfo.hStdOutput = handles.add(output);
        startup.StartupInfo.hStdError = handles.add(error);
        const bool listed = handles.attach(startup);
        startup.StartupInfo.cb = listed ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
        started = CreateProcessW(application, line.data(), nullptr, nullptr, !handles.empty(),
                                 flags | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr, nullptr,
                                 &startup.StartupInfo, &info);
        if (!started && listed && GetLastError() == ERROR_INVALID_PARAMETER) {
            // A system that refuses one of the handles in a list (a console's pseudo handle): every
            // inheritable handle goes along instead (the lock's handle never is one).
            startup.StartupInfo.cb = sizeof(STARTUPINFOW);
            started = CreateProcessW(application, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                     &startup.StartupInfo, &info);
        }
        if (!started) failure = GetLastError();
    }
    SetLastError(failure);
    return started;
}

// Starts a program in a process group of its own and, where this process is in a job, outside it
// when the job lets it go; where it does not (a job without breakaway), inside it.
bool StartApart(const wchar_t* application, std::wstring& line, DWORD flags, HANDLE input, HANDLE output,
                HANDLE error, PROCESS_INFORMATION& info) {
    flags |= CREATE_NEW_PROCESS_GROUP;
    BOOL inJob = FALSE;
    if (IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) && inJob) {
        if (Start(application, line, flags | CREATE_BREAKAWAY_FROM_JOB, input, output, error, info)) return true;
        if (GetLastError() != ERROR_ACCESS_DENIED) return false;
    }
    return Start(application, line, flags, input, output, error, info);
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kExitTickMs = 20;

// How many bytes wait in a pipe; nothing once its writers have all gone (or on any failure).
std::optional<DWORD> Waiting(HANDLE pipe) {
    DWORD count = 0;
    if (!pipe || !PeekNamedPipe(pipe, nullptr, 0, nullptr, &count, nullptr)) return std::nullopt;
    return count;
}

// A started tool, its output pipes and its job (a run that may be cut off). Whatever way the run
// leaves (an exception included), the tool is waited for: one that may be cut off is terminated
// with everything it started (the tool alone where it could not be put in a job); any other (the
// upgrade, which must never be cut short) has its output drained and discarded until it exits.
class Child {
public:
    Child(HANDLE process, HANDLE output, HANDLE error, HANDLE job, bool stoppable)
        : process_(process), output_(output), error_(error), job_(job), stoppable_(stoppable) {}
    ~Child() {
        if (!finished_) {
            if (stoppable_) {
                kill();
            } else {
                char sink[1 << 14];
                while (!exited(kExitTickMs)) {
                    for (HANDLE* pipe : {&output_, &error_}) {
                        std::optional<DWORD> waiting = Waiting(*pipe);
                        DWORD n = 0;
                        if (waiting && *waiting > 0) {
                            ReadFile(*pipe, sink, sizeof sink < *waiting ? DWORD{sizeof sink} : *waiting, &n, nullptr);
                        } else if (*pipe && !waiting) {
                            CloseHandle(*pipe);
                            *pipe = nullptr;
                        }
                    }
                }
            }
            WaitForSingleObject(process_, INFINITE);
        }
        closeOutput();
        closeError();
        CloseHandle(process_);
        if (job_) CloseHandle(job_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // How many bytes are waiting in the output pipe; nothing at the end of the output.
    std::optional<DWORD> waiting() { return Waiting(output_); }
    // Reads at most size bytes that are waiting (never blocks when waiting() said so).
    DWORD read(char* buffer, DWORD size) {
        DWORD n = 0;
        if (!ReadFile(output_, buffer, size, &n, nullptr)) return 0;
        return n;
    }
    // Hands what waits on the standard error pipe to `onError`, without ever waiting for more.
    void drainError() {
        char piece[4096];
        for (;;) {
            std::optional<DWORD> waiting = Waiting(error_);
            if (!waiting) {
                closeError();
                return;
            }
            if (*waiting == 0) return;
            DWORD n = 0;
            if (!ReadFile(error_, piece, *waiting < sizeof piece ? *waiting : DWORD{sizeof piece}, &n, nullptr) ||
                n == 0) {
                return;
            }
            if (onError) onError(std::string_view(piece, n));
        }
    }
    std::function<void(std::string_view)> onError;

    // Whether the tool has exited, waiting at most `ms` for it.
    bool exited(DWORD ms) {
        if (!finished_ && WaitForSingleObject(process_, ms) == WAIT_OBJECT_0) finished_ = true;
        return finished_;
    }
    // Ends the tool and what it started (its job), or the tool alone when it has no job.
    void kill() {
        if (job_) TerminateJobObject(job_, 137);
        TerminateProcess(process_, 137);
    }
    void terminate() {
        kill();
        WaitForSingleObject(process_, INFINITE);
        finished_ = true;
    }
    void closeOutput() {
        if (output_) CloseHandle(output_);
        output_ = nullptr;
    }
    void closeError() {
        if (error_) CloseHandle(error_);
        error_ = nullptr;
    }
    int status() const {
        DWORD code = 0;
        return GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
    }

private:
    HANDLE process_;
    HANDLE output_;
    HANDLE error_;
    HANDLE job_;
    bool stoppable_;
    bool finished_ = false;
};

// A job that ends what is in it when its last handle is closed: a run that may be cut off goes in
// it with everything it starts, and does not outlive this process even when it is killed.
HANDLE KillingJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

ProcessResult Run(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const RunOptions& options, OutputCapture& capture) {
    ProcessResult result;
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 20)) {
        result.startError = win32::SystemMessage(GetLastError());
        return result;
    }
    // Standard error through a pipe of its own when the caller takes it: read whenever something
    // waits there, never waited on.
    HANDLE errorRead = nullptr, errorWrite = nullptr;
    if (options.onError && !CreatePipe(&errorRead, &errorWrite, nullptr, 1 << 16)) {
        result.startError = win32::SystemMessage(GetLastError());
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return result;
    }
    HANDLE nul = OpenNul(GENERIC_READ);

    PROCESS_INFORMATION info{};
    std::wstring application = program.wstring();
    std::wstring line = CommandLine(application, args);
    // A run that may be cut off must take the processes the tool started with it: they all go into
    // one job.
    const bool stoppable = options.timeLimit.has_value() || static_cast<bool>(options.stopRequested);
    HANDLE job = stoppable ? KillingJob() : nullptr;
    // A run whose caller records it first is made suspended and let run once recorded.
    const bool held = static_cast<bool>(options.onStarted);
    const DWORD flags = CREATE_NO_WINDOW | (job || held ? CREATE_SUSPENDED : 0);
    HANDLE error = errorWrite ? errorWrite : GetStdHandle(STD_ERROR_HANDLE);
    // A run apart (the flash) has a process group of its own: the console's Ctrl-C and Ctrl-Break
    // do not reach it. And no job of this program's: a job that kills its processes when it is
    // closed (a console's, a deployment engine's) would end the flash with this program.
    const BOOL started = options.ownSession && !stoppable
                             ? StartApart(application.c_str(), line, flags, nul, writeEnd, error, info)
                             : Start(application.c_str(), line, flags, nul, writeEnd, error, info);
    const DWORD startFailure = started ? 0 : GetLastError();
    CloseHandle(writeEnd);
    if (errorWrite) CloseHandle(errorWrite);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) {
        result.startError = win32::SystemMessage(startFailure);
        CloseHandle(readEnd);
        if (errorRead) CloseHandle(errorRead);
        if (job) CloseHandle(job);
        return result;
    }
    result.started = true;
    if (job) {
        // Where the tool cannot be put in the job (a job of this program's that allows no other),
        // the time limit still holds: the tool itself is ended at the deadline.
        if (!AssignProcessToJobObject(job, info.hProcess)) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    if (held && !options.onStarted(static_cast<long long>(info.dwProcessId))) {
        // Never let run: ended while it is still suspended.
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        CloseHandle(readEnd);
        if (errorRead) CloseHandle(errorRead);
        if (job) CloseHandle(job);
        result.started = false;
        result.startError = "it was held back before it ran";
        return result;
    }
    if (flags & CREATE_SUSPENDED) ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    Child child(info.hProcess, readEnd, errorRead, job, stoppable);
    child.onError = options.onError;

    std::optional<Clock::time_point> deadline;
    if (options.timeLimit) deadline = Clock::now() + *options.timeLimit;
    auto stopAsked = [&] { return options.stopRequested && options.stopRequested(); };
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
    // Whether the run must end now; notes why.
    auto mustEnd = [&] {
        if (deadline && Clock::now() >= *deadline) {
            result.timedOut = true;
        } else if (stopAsked()) {
            result.stopped = true;
        }
        return result.timedOut || result.stopped;
    };
    bool outputEnded = false;
    for (;;) {
        // The deadline holds whatever the pipe does, a flood included.
        if (mustEnd()) break;
        child.drainError();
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
            child.drainError();
            break;
        }
    }
    if (outputEnded) {
        while (!child.exited(kExitTickMs)) {
            if (mustEnd()) break;
            child.drainError();
        }
        child.drainError();
    }
    if (result.timedOut || result.stopped) child.terminate();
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
    BOOL started =
        Start(hasDirectory ? application.c_str() : nullptr, line, CREATE_NO_WINDOW, nulIn, nulOut, nulOut, info);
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

struct DetachedProcess::State {
    HANDLE process = nullptr;
    HANDLE output = nullptr;
};

DetachedProcess::DetachedProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<DetachedProcess> DetachedProcess::Start(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args,
                                                        std::string* error, const std::string&) {
    const std::wstring application = program.wstring();
    auto fail = [&](DWORD failure) -> std::unique_ptr<DetachedProcess> {
        if (error) *error = win32::ToUtf8(application) + ": " + win32::SystemMessage(failure);
        return nullptr;
    };
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16)) return fail(GetLastError());
    HANDLE nulIn = OpenNul(GENERIC_READ), nulOut = OpenNul(GENERIC_WRITE);
    std::wstring line = CommandLine(application, args);
    PROCESS_INFORMATION info{};
    // No console window, a process group of its own (the starter's Ctrl-C does not reach it), out of
    // the starter's job where the job lets it go; standard output the pipe, nothing else inherited.
    const BOOL started = StartApart(application.c_str(), line, CREATE_NO_WINDOW, nulIn, writeEnd, nulOut, info);
    const DWORD failure = started ? ERROR_SUCCESS : GetLastError();
    CloseHandle(writeEnd);
    if (nulIn != INVALID_HANDLE_VALUE) CloseHandle(nulIn);
    if (nulOut != INVALID_HANDLE_VALUE) CloseHandle(nulOut);
    if (!started) {
        CloseHandle(readEnd);
        return fail(failure);
    }
    CloseHandle(info.hThread);
    auto state = std::make_unique<State>();
    state->process = info.hProcess;
    state->output = readEnd;
    return std::unique_ptr<DetachedProcess>(new DetachedProcess(std::move(state)));
}

// Closing the handles neither waits for the program nor ends it.
DetachedProcess::~DetachedProcess() {
    if (state_->output) CloseHandle(state_->output);
    if (state_->process) CloseHandle(state_->process);
}

std::string DetachedProcess::read() {
    if (!state_->output) return {};
    char buffer[1 << 16];
    DWORD n = 0;
    // A write of no bytes at the other end reads as 0 bytes: that is not the end yet.
    for (;;) {
        if (!ReadFile(state_->output, buffer, sizeof buffer, &n, nullptr)) break;
        if (n > 0) return std::string(buffer, n);
    }
    CloseHandle(state_->output);
    state_->output = nullptr;
    return {};
}

}  // namespace platform
