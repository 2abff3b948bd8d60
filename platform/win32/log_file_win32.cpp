#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/log_file.h"
#include "platform/win32/protected_folder.h"
#include "platform/win32/wide_text.h"

namespace platform {

std::filesystem::path MachineLogFile() {
    PWSTR data = nullptr;
    std::filesystem::path file;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &data))) {
        file = std::filesystem::path(data) / L"Upgrade FW Info Tools" / L"Brenlow.log";
    }
    CoTaskMemFree(data);
    return file;
}

std::filesystem::path RotatedLogFile(const std::filesystem::path& file) {
    std::filesystem::path rotated = file;
    rotated.replace_filename(file.stem().wstring() + L".1" + file.extension().wstring());
    return rotated;
}

namespace {

using win32::Describe;
using win32::Handle;
using win32::RunsElevated;
using win32::Security;
using win32::WhatIsWrong;

// Takes the lock that writers of the log hold while they look at its end, rotate it and append: a
// byte far beyond any content, so that readers and the data are not touched. Gives up after about
// two seconds.
bool LockForAppend(HANDLE file) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        OVERLAPPED at{};
        at.Offset = 0xFFFFFFFE;
        at.OffsetHigh = 0x7FFFFFFF;
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
        DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

bool Fail(std::string* problem, std::string why) {
    if (problem) *problem = std::move(why);
    return false;
}

// Fails with the reason of the call that failed last (read before anything else), naming `where`
// before `joint`.
bool FailWithReason(std::string* problem, const std::string& where, const char* joint = ": ") {
    const DWORD error = GetLastError();
    return Fail(problem, where + joint + Describe(error));
}

}  // namespace

bool AppendToLogFile(const std::filesystem::path& given, std::string_view entry, std::string* problem) {
    const std::filesystem::path path = given.lexically_normal();
    const std::filesystem::path folder = path.parent_path();
    const std::string shownFile = win32::ToUtf8(path.wstring());
    if (!path.has_filename() || !folder.has_filename() || folder.filename() == L"." || folder.filename() == L"..") {
        return Fail(problem, "no place for the log file (" + shownFile + ")");
    }
    // An unelevated run could only make a folder that elevated runs would then refuse, and may not
    // write to one that they made.
    if (!RunsElevated()) return Fail(problem, shownFile + " is written only by a run as administrator");
    Security fileSecurity(win32::kFileSecurity);
    if (!fileSecurity.valid()) return Fail(problem, "no security for the log file");
    std::string unusable;
    Handle folderHandle(win32::OpenProgramFolder(folder, true, unusable));
    if (!folderHandle.valid()) return Fail(problem, unusable);
    BY_HANDLE_FILE_INFORMATION info{};

    const std::filesystem::path rotated = RotatedLogFile(path);
    for (int round = 0; round < 4; ++round) {
        Handle file(CreateFileW(path.c_str(),
                                FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, fileSecurity.attributes(),
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.valid()) return FailWithReason(problem, shownFile);
        if (std::string wrong = WhatIsWrong(file.get(), shownFile, false, &info); !wrong.empty()) {
            return Fail(problem, wrong);
        }
        if (!LockForAppend(file.get())) return Fail(problem, shownFile + " stayed locked by another writer");

        // Still the file under the name, not one rotated away meanwhile?
        Handle named(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION namedInfo{};
        if (!named.valid() || !GetFileInformationByHandle(named.get(), &namedInfo) || !SameFile(info, namedInfo)) {
            continue;
        }
        named.reset();

        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file.get(), &size)) return FailWithReason(problem, shownFile);
        const ULONGLONG start = static_cast<ULONGLONG>(size.QuadPart);
        std::string lead;
        if (start > 0) {
            char last = '\n';
            DWORD got = 0;
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(start - 1);
            at.OffsetHigh = static_cast<DWORD>((start - 1) >> 32);
            if (!ReadFile(file.get(), &last, 1, &got, &at) || got != 1) {
                return FailWithReason(problem, shownFile);
            }
            if (last != '\n') lead = "\r\n";
        }
        if (start > 0 && start + lead.size() + entry.size() > kLogFileLimit) {
            // The name is moved, never followed: whatever stands as the earlier file is replaced. The
            // lock is held meanwhile (every writer shares deletion, so the open file can be renamed):
            // a writer waiting for it finds the name taken by a new file and starts again.
            if (!MoveFileExW(path.c_str(), rotated.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                return FailWithReason(problem, shownFile, " could not be rotated: ");
            }
            continue;
        }

        std::string bytes = lead;
        bytes.append(entry);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(start);
        at.OffsetHigh = static_cast<DWORD>(start >> 32);
        DWORD written = 0;
        BOOL ok = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at);
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (ok && written == bytes.size()) return true;
        // Take back what went in: no half entry for the next one to be glued to.
        LARGE_INTEGER back{};
        back.QuadPart = static_cast<LONGLONG>(start);
        if (!SetFilePointerEx(file.get(), back, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
            return Fail(problem, shownFile + ": writing failed (" + Describe(error) +
                                     ") and the part written could not be taken back");
        }
        return Fail(problem, shownFile + ": writing failed: " + Describe(error ? error : ERROR_HANDLE_DISK_FULL));
    }
    return Fail(problem, shownFile + " kept changing under this writer");
}

void KeepFileSizeLimitFromEndingTheProcess() {}  // Windows has no such signal

std::string LogTimestamp() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    TIME_ZONE_INFORMATION zone;
    DWORD kind = GetTimeZoneInformation(&zone);
    long bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias
                             : kind == TIME_ZONE_ID_STANDARD ? zone.StandardBias : 0);
    long east = -bias;  // minutes east of UTC
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u %c%02ld%02ld", local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds, east < 0 ? '-' : '+',
                  (east < 0 ? -east : east) / 60, (east < 0 ? -east : east) % 60);
    return text;
}

}  // namespace platform
