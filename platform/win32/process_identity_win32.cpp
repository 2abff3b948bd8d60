#include <windows.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/process_identity.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

// Two boot identities (the system's start in seconds) this far apart or nearer name the same boot:
// the start time is worked out from the clock, which may be set meanwhile. Two boots lie further
// apart: at least the run time of the first, which saw a whole flash.
constexpr long long kSameBootSlack = 10;

uint64_t Ticks(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

// The creation time of a process (100 ns units since 1601), 0 when it cannot be read.
uint64_t CreationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    return GetProcessTimes(process, &created, &exited, &kernel, &user) ? Ticks(created) : 0;
}

std::optional<long long> Number(std::string_view text) {
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The first line of a small file; empty when it cannot be read.
std::string FirstLine(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    char buffer[1024];
    DWORD n = 0;
    const bool read = GetFileType(file) == FILE_TYPE_DISK && ReadFile(file, buffer, sizeof buffer, &n, nullptr);
    CloseHandle(file);
    if (!read) return {};
    std::string line(buffer, n);
    line.resize(line.find_first_of("\r\n") == std::string::npos ? line.size() : line.find_first_of("\r\n"));
    return line;
}

}  // namespace

std::string ThisProcessIdentity() {
    return std::to_string(GetCurrentProcessId()) + " " + std::to_string(CreationTime(GetCurrentProcess()));
}

std::string ProcessIdentityOf(long long pid) {
    if (pid <= 0 || pid > 0xFFFFFFFFLL) return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return {};
    const uint64_t created = CreationTime(process);
    CloseHandle(process);
    return created ? std::to_string(pid) + " " + std::to_string(created) : std::string();
}

bool ProcessRunning(std::string_view identity) {
    const size_t blank = identity.find(' ');
    if (blank == std::string_view::npos) return false;
    const std::optional<long long> pid = Number(identity.substr(0, blank));
    const std::optional<long long> created = Number(identity.substr(blank + 1));
    if (!pid || !created || *pid <= 0 || *pid > 0xFFFFFFFFLL) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(*pid));
    if (!process) {
        // A process of another account that this one may not look at (a keeper of an elevated run,
        // asked by a standard user): it runs, and it is taken for the one named.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    const bool same = CreationTime(process) == static_cast<uint64_t>(*created);
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return same && running;
}

std::string BootIdentity() {
    if (const wchar_t* chosen = _wgetenv(L"BRENLOW_BOOT_ID_FILE"); chosen && *chosen) {
        if (std::string stood = FirstLine(chosen); !stood.empty()) return stood;
    }
    // The system's start: now less the time since it started (which counts sleep and hibernation
    // too), in seconds since 1970.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    constexpr uint64_t kUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns units since 1601
    const uint64_t sinceStart = GetTickCount64() * 10000ULL;
    const uint64_t start = Ticks(now) - sinceStart;
    return std::to_string(static_cast<long long>((start - kUnixEpoch) / 10000000ULL));
}

bool SameBoot(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return true;  // an unknown boot is never taken for another
    const std::optional<long long> x = Number(a), y = Number(b);
    if (x && y) return (*x > *y ? *x - *y : *y - *x) <= kSameBootSlack;
    return a == b;
}

std::filesystem::path ThisExecutable() {
    // Long paths too: the buffer grows until the whole name fits.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);
    }
}

std::filesystem::path ThisExecutableRealPath() { return ThisExecutable(); }

void ShowProgramName() {}

}  // namespace platform
