#include <windows.h>

#include <atomic>
#include <thread>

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

ProcessResult RunCaptureBytes(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::optional<std::chrono::milliseconds> timeLimit) {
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
    HANDLE job = timeLimit ? CreateJobObjectW(nullptr, nullptr) : nullptr;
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

    HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> timedOut{false};
    std::thread watchdog;
    if (job) {
        DWORD limit = static_cast<DWORD>(timeLimit->count());
        watchdog = std::thread([&, limit] {
            if (WaitForSingleObject(finished, limit) == WAIT_TIMEOUT) {
                timedOut = true;
                TerminateJobObject(job, 137);
            }
        });
    }
    std::string& out = result.output;
    size_t size = 0;
    out.resize(1 << 16);
    for (;;) {
        if (out.size() - size < (1 << 16)) out.resize(out.size() * 2);
        DWORD n = 0;
        if (!ReadFile(readEnd, out.data() + size, static_cast<DWORD>(out.size() - size), &n, nullptr) || n == 0) break;
        size += n;
    }
    out.resize(size);
    CloseHandle(readEnd);
    WaitForSingleObject(info.hProcess, job ? static_cast<DWORD>(timeLimit->count()) : INFINITE);
    if (job && WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) {
        timedOut = true;
        TerminateJobObject(job, 137);
        WaitForSingleObject(info.hProcess, INFINITE);
    }
    SetEvent(finished);
    if (watchdog.joinable()) watchdog.join();
    DWORD code = 0;
    if (GetExitCodeProcess(info.hProcess, &code)) result.exitStatus = static_cast<int>(code);
    result.timedOut = timedOut;
    CloseHandle(info.hProcess);
    CloseHandle(finished);
    if (job) CloseHandle(job);
    return result;
}

ProcessResult RunCapture(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::optional<std::chrono::milliseconds> timeLimit) {
    ProcessResult result = RunCaptureBytes(program, args, timeLimit);
    result.output = DecodeSystemText(result.output);
    return result;
}

bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args) {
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
