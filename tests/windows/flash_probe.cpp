// Probes a flash in the Windows build from the outside and from the inside (run under Wine by
// test_wine_flash.py). One finding per line, "key=value". Commands:
//   power-of <ac>:<flag>...     the power state for each ACLineStatus and BatteryFlag given
//   power                       the power state as the system reports it now
//   flash <program folder>      runs a flash with the tool there in a keeper (this probe started
//                               again): the lock as a second taker finds it during, the progress,
//                               the lock after
//   --flash-keeper <folder>     the keeper that `flash` starts
//   inhibit                     the execution state before, while and after the inhibitor is held
//   lock-security               takes the lock; the security of the lock file and of its folder
//   tries                       what this process can do to the lock and its folder (a standard
//                               user's run: under as-standard-user)
//   hold-attributes             opens the lock file for its attributes alone, says "held" and keeps
//                               it open until its standard input ends
//   hold <file>                 opens the file for reading, shared for reading alone (nobody may
//                               delete or rename it meanwhile), says "held" and keeps it open until
//                               its standard input ends
//   as-standard-user <program> <arg>...
//                               runs a program with this process's token filtered as a standard
//                               user's (Administrators for denial only, no privileges)
//   plant <kind>                makes a kernel object under the upgrade lock's name in the global
//                               namespace, as any user can (kinds below), says "planted" and keeps
//                               it until its standard input ends (at most two minutes)
//   in-job <program> <arg>...   runs a program in a job that kills what is in it when it is closed
//                               (and lets processes break away), says "started", waits for its end
//   ctrl-c <file> <text> <out> <err> <program> <arg>...
//                               runs a program in a console of its own that it shares, with its
//                               output and errors in the files <out> and <err>; once <file> holds
//                               <text>, presses Ctrl-C in that console and waits for the end
//   terminate-when <file> <text> <program> <arg>...
//                               starts a program; once <file> holds <text>, ends that very process
//                               with TerminateProcess
//   end-session <title>         asks the window with that title whether the session may end; says
//                               which window that is, as Wine's traces write it
//   start <program>             starts a program without waiting for it; its error when it did not
//   ink <title> <x> <y> <w> <h> how many pixels of that part of the window's client area differ
//                               from its most common colour
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/firmware.h"
#include "app/flash.h"
#include "app/keeper.h"
#include "app/program.h"
#include "platform/log_file.h"
#include "platform/machine_lock.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/sleep_inhibitor.h"
#include "platform/win32/power_status.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_command_line.h"

namespace {

using platform::win32::ToUtf8;
using platform::win32::ToWide;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

const char* SourceName(platform::PowerState::Source source) {
    switch (source) {
        case platform::PowerState::Source::Mains:
            return "mains";
        case platform::PowerState::Source::Battery:
            return "battery";
        case platform::PowerState::Source::Unknown:
            break;
    }
    return "unknown";
}

std::string Text(const platform::PowerState& state) {
    return std::string(SourceName(state.source)) + (state.note.empty() ? "" : " (" + state.note + ")");
}

// Whether the thread's execution state keeps the system up; it stays as it was found.
bool SystemRequired() {
    constexpr EXECUTION_STATE kHeld = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
    EXECUTION_STATE previous = SetThreadExecutionState(kHeld);
    const bool held = (previous & kHeld) == kHeld;
    if (!held) SetThreadExecutionState(ES_CONTINUOUS);
    return held;
}

const char* OutcomeName(platform::LockAttempt::Outcome outcome) {
    switch (outcome) {
        case platform::LockAttempt::Outcome::Taken:
            return "taken";
        case platform::LockAttempt::Outcome::Held:
            return "held";
        case platform::LockAttempt::Outcome::Unusable:
            break;
    }
    return "unusable";
}

std::wstring CommandLineOf(int argc, char** argv, int first) {
    std::vector<std::wstring> args;
    for (int i = first + 1; i < argc; ++i) args.push_back(ToWide(argv[i]));
    return platform::WindowsCommandLine(ToWide(argv[first]), args);
}

// A flash as a front end asks for it: this probe is started again as the keeper (ThisExecutable),
// and the lock is tried once the first progress came; then it is tried again after the keeper ended.
int Flash(const std::filesystem::path& folder) {
    app::SetProgramDirectory(folder);
    app::SetLogFile({});
    bool first = true;
    app::KeeperEvents events;
    events.onProgress = [&](const app::FlashProgress& progress) {
        if (first) {
            first = false;
            Say(std::string("second=") + OutcomeName(platform::MachineLock::Take(firmware::kUpgradeLockName).outcome));
        }
        Say("progress=" + (progress.percent ? std::to_string(*progress.percent) : std::string("none")) + " " +
            progress.line);
    };
    events.onToolError = [](std::string_view text) { Say("tool-error=" + std::string(text)); };
    app::KeeperReport report = app::FlashInKeeper(folder, events);
    if (report.refusal) {
        Say("refused=" + report.refusal->message);
        return 1;
    }
    if (!report.outcome) {
        Say("flashed=no");
        return 1;
    }
    Say(std::string("completed=") + (report.outcome->completed ? "yes" : "no"));
    // The keeper has closed its output: it ends now, and the lock with it.
    platform::LockAttempt last = platform::MachineLock::Take(firmware::kUpgradeLockName);
    for (int tries = 0; last.outcome == platform::LockAttempt::Outcome::Held && tries < 50; ++tries) {
        Sleep(100);
        last = platform::MachineLock::Take(firmware::kUpgradeLockName);
    }
    Say(std::string("lock=") + OutcomeName(last.outcome));
    return 0;
}

// The sleep inhibitor as the keeper takes it: the execution state before, while held, after.
int Inhibit() {
    Say(std::string("before=") + (SystemRequired() ? "held" : "free"));
    std::string note;
    {
        std::unique_ptr<platform::SleepInhibitor> inhibitor =
            platform::SleepInhibitor::Take(app::kProductName, app::kFlashReason, note);
        Say(std::string("taken=") + (inhibitor ? "yes" : "no (" + note + ")"));
        Say(std::string("during=") + (SystemRequired() ? "held" : "free"));
    }
    Say(std::string("after=") + (SystemRequired() ? "held" : "free"));
    return 0;
}

// The security descriptor as text (owner and DACL), or why it cannot be read.
std::string SecurityText(HANDLE object) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return "unreadable " + std::to_string(error);
    wchar_t* text = nullptr;
    std::string result = "unconvertible";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = ToUtf8(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

// Takes the lock and reads back the security of the lock file and of its folder.
int LockSecurity() {
    platform::LockAttempt attempt = platform::MachineLock::Take(firmware::kUpgradeLockName);
    Say(std::string("lock=") + OutcomeName(attempt.outcome) + (attempt.reason.empty() ? "" : " " + attempt.reason));
    if (!attempt.lock) return 1;
    Say("file=" + SecurityText(reinterpret_cast<HANDLE>(attempt.lock->Handle())));
    const std::filesystem::path folder = platform::MachineLogFile().parent_path();
    HANDLE handle = CreateFileW(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    Say("folder=" + (handle == INVALID_HANDLE_VALUE ? std::string("unopened") : SecurityText(handle)));
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return 0;
}

// What a user can do to the lock and its folder, each tried once: "<try>=<the system's error code>"
// (0: it worked).
int Tries() {
    const std::filesystem::path folder = platform::MachineLogFile().parent_path();
    const std::wstring lock = (folder / (ToWide(firmware::kUpgradeLockName) + L".lock")).wstring();
    auto open = [](const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
        HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        return std::to_string(error);
    };
    Say(std::string("elevated=") + (IsUserAnAdmin() ? "yes" : "no"));
    Say("open-lock-data=" + open(lock, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    Say("open-lock-attributes=" + open(lock, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       OPEN_EXISTING));
    Say("make-file-in-folder=" + open((folder / L"planted.lock").wstring(), GENERIC_WRITE, 0, CREATE_NEW));
    DeleteFileW((folder / L"planted.lock").c_str());
    Say(std::string("delete-lock=") + (DeleteFileW(lock.c_str()) ? "0" : std::to_string(GetLastError())));
    const std::wstring global = L"Global\\" + ToWide(firmware::kUpgradeLockName) + L"-mapping-try";
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1, global.c_str());
    Say("global-mapping=" + (mapping ? std::string("0") : std::to_string(GetLastError())));
    if (mapping) CloseHandle(mapping);
    return 0;
}

// Says "held" and keeps `file` open until this process's standard input ends.
int HoldUntilInputEnds(HANDLE file) {
    Say("held");
    char byte;
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read > 0) {
    }
    CloseHandle(file);
    return 0;
}

// Opens the lock file as any user who may list its folder may: for its attributes alone. Says "held"
// and keeps it open until its standard input ends.
int HoldAttributes() {
    const std::filesystem::path folder = platform::MachineLogFile().parent_path();
    const std::wstring lock = (folder / (ToWide(firmware::kUpgradeLockName) + L".lock")).wstring();
    HANDLE file = CreateFileW(lock.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    return HoldUntilInputEnds(file);
}

int Hold(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Say("error=" + std::to_string(GetLastError()));
        return 3;
    }
    return HoldUntilInputEnds(file);
}

// Runs a program with this process's token filtered as Windows gives a standard user's programs: the
// Administrators group for denial only, no privilege but SeChangeNotifyPrivilege. Says its exit.
int AsStandardUser(int argc, char** argv) {
    HANDLE token = nullptr, restricted = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token)) return 3;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
    SID_AND_ATTRIBUTES deny{administrators, 0};
    if (!CreateRestrictedToken(token, DISABLE_MAX_PRIVILEGE, 1, &deny, 0, nullptr, 0, nullptr, &restricted)) {
        Say("restricted=" + std::to_string(GetLastError()));
        return 4;
    }
    std::wstring line = CommandLineOf(argc, argv, 2);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessAsUserW(restricted, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &info)) {
        Say("started=" + std::to_string(GetLastError()));
        return 5;
    }
    WaitForSingleObject(info.hProcess, 120000);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    Say("exit=" + std::to_string(code));
    return 0;
}

int Plant(const std::string& kind) {
    const std::map<std::string, const wchar_t*> security = {
        {"administrators", L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)"},  // as an administrator's upgrade makes it
        {"users", L"O:BUD:(A;;GA;;;WD)"},                        // a user's, open to everybody
        {"closed", L"O:BUD:P"},                                  // a user's, closed to everybody else
        {"default", nullptr},                                    // whatever the system gives
        {"event", nullptr},                                      // another kind of object
    };
    auto it = security.find(kind);
    if (it == security.end()) return 2;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (it->second && !ConvertStringSecurityDescriptorToSecurityDescriptorW(it->second, SDDL_REVISION_1, &descriptor,
                                                                            nullptr)) {
        return 3;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::wstring name = L"Global\\" + ToWide(firmware::kUpgradeLockName);
    HANDLE object = kind == "event" ? CreateEventW(&attributes, TRUE, FALSE, name.c_str())
                                    : CreateMutexW(&attributes, FALSE, name.c_str());
    if (!object) return 4;
    Say("planted");
    // Kept until the test closes the standard input.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char byte;
    DWORD read = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::thread([until] {
        std::this_thread::sleep_until(until);
        ExitProcess(0);
    }).detach();
    while (ReadFile(input, &byte, 1, &read, nullptr) && read > 0) {
    }
    CloseHandle(object);
    return 0;
}

int InJob(int argc, char** argv) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    std::wstring line = CommandLineOf(argc, argv, 2);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &info)) {
        return 3;
    }
    AssignProcessToJobObject(job, info.hProcess);
    ResumeThread(info.hThread);
    Say("started");
    WaitForSingleObject(info.hProcess, 120000);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    Say("exit=" + std::to_string(code));
    return 0;
}

bool FileHolds(const std::string& file, const std::string& text) {
    std::ifstream in(ToWide(file).c_str(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

int CtrlC(int argc, char** argv) {
    const std::string watched = argv[2], text = argv[3];
    // This program's own output stays where it was; the console is a new one, shared with the
    // program it starts.
    HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
    FreeConsole();
    if (!AllocConsole()) return 3;
    SetStdHandle(STD_OUTPUT_HANDLE, report);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(ToWide(argv[4]).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(ToWide(argv[5]).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    std::wstring line = CommandLineOf(argc, argv, 6);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return 4;
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(in);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!FileHolds(watched, text) && std::chrono::steady_clock::now() < until) Sleep(50);
    SetConsoleCtrlHandler(nullptr, TRUE);  // not for this program itself
    Say(std::string("pressed=") + (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? "yes" : "no"));
    if (WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0) return 5;
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    char hex[32];
    std::snprintf(hex, sizeof hex, "exit=0x%08lX", static_cast<unsigned long>(code));
    Say(hex);
    return 0;
}

// Starts a program with its output and errors to the null device; once <file> holds <text>, ends that
// very process with TerminateProcess (no other of the same name) and says its exit.
int TerminateWhen(int argc, char** argv) {
    const std::string watched = argv[2], text = argv[3];
    std::wstring line = CommandLineOf(argc, argv, 4);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info)) {
        return 3;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!FileHolds(watched, text) && std::chrono::steady_clock::now() < until) Sleep(50);
    Sleep(500);
    Say(std::string("terminated=") + (TerminateProcess(info.hProcess, 1) ? "yes" : "no"));
    WaitForSingleObject(info.hProcess, 30000);
    return 0;
}

int EndSession(const std::string& title) {
    HWND window = FindWindowW(nullptr, ToWide(title).c_str());
    if (!window) return 3;
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer)) {
        return 4;
    }
    char handle[32];
    std::snprintf(handle, sizeof handle, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    Say(std::string("window=") + handle);
    Say("answer=" + std::to_string(answer));
    return 0;
}

int Ink(int argc, char** argv) {
    if (argc < 7) return 2;
    HWND window = FindWindowW(nullptr, ToWide(argv[2]).c_str());
    if (!window) return 3;
    POINT origin{std::stoi(argv[3]), std::stoi(argv[4])};
    ClientToScreen(window, &origin);
    const int width = std::stoi(argv[5]), height = std::stoi(argv[6]);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    std::map<unsigned, long> counts;
    const auto* pixels = static_cast<const unsigned*>(bits);
    for (long i = 0; i < static_cast<long>(width) * height; ++i) ++counts[pixels[i] & 0xffffff];
    long most = 0;
    for (const auto& [colour, count] : counts) most = std::max(most, count);
    Say("ink=" + std::to_string(static_cast<long>(width) * height - most));
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return 0;
}

}  // namespace

int main() {
    // The arguments as the system has them, in UTF-8: folders with letters of any language.
    int argc = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> utf8;
    for (int i = 0; i < argc; ++i) utf8.push_back(ToUtf8(wide[i]));
    LocalFree(wide);
    std::vector<char*> pointers;
    for (std::string& arg : utf8) pointers.push_back(arg.data());
    char** argv = pointers.data();
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "power-of") {
        for (int i = 2; i < argc; ++i) {
            const std::string pair = argv[i];
            const size_t colon = pair.find(':');
            const auto ac = static_cast<BYTE>(std::stoi(pair.substr(0, colon)));
            const auto flag = static_cast<BYTE>(std::stoi(pair.substr(colon + 1)));
            Say(pair + "=" + Text(platform::win32::PowerStateOf(ac, flag)));
        }
        return 0;
    }
    if (command == "power") {
        Say("power=" + Text(platform::ReadPowerState()));
        return 0;
    }
    if (command == app::kKeeperOption && argc == 3) return app::KeeperMain(app::PathFromText(argv[2]));
    if (command == "flash" && argc == 3) return Flash(ToWide(argv[2]));
    if (command == "inhibit") return Inhibit();
    if (command == "lock-security") return LockSecurity();
    if (command == "tries") return Tries();
    if (command == "hold-attributes") return HoldAttributes();
    if (command == "hold" && argc == 3) return Hold(ToWide(argv[2]));
    if (command == "as-standard-user" && argc >= 3) return AsStandardUser(argc, argv);
    if (command == "plant" && argc == 3) return Plant(argv[2]);
    if (command == "in-job" && argc >= 3) return InJob(argc, argv);
    if (command == "ctrl-c" && argc >= 7) return CtrlC(argc, argv);
    if (command == "terminate-when" && argc >= 5) return TerminateWhen(argc, argv);
    if (command == "end-session" && argc == 3) return EndSession(argv[2]);
    if (command == "ink") return Ink(argc, argv);
    if (command == "start" && argc == 3) {
        std::string error;
        const bool started = platform::StartDetached(std::filesystem::path(ToWide(argv[2])), {}, &error);
        Say(std::string("started=") + (started ? "yes" : "no"));
        if (!started) Say("error=" + error);
        return 0;
    }
    std::fprintf(stderr, "flash_probe: unknown command\n");
    return 2;
}
