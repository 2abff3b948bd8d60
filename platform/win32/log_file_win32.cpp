#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/log_file.h"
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

// The security of the program's folder and of its log file: owned by the Administrators; SYSTEM
// and the Administrators may do anything, Users may read; nothing inherited from the folder above.
constexpr const wchar_t* kFolderSecurity = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr const wchar_t* kFileSecurity = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

// A security descriptor made from its text form, freed with the object.
class Security {
public:
    explicit Security(const wchar_t* text) {
        ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor_, nullptr);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~Security() { LocalFree(descriptor_); }
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;
    bool valid() const { return descriptor_ != nullptr; }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
    PACL dacl() const {
        BOOL present = FALSE, defaulted = FALSE;
        PACL acl = nullptr;
        GetSecurityDescriptorDacl(descriptor_, &present, &acl, &defaulted);
        return present ? acl : nullptr;
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

bool TokenHas(WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    BOOL member = FALSE;
    return CreateWellKnownSid(type, nullptr, buffer, &size) && CheckTokenMembership(nullptr, buffer, &member) &&
           member;
}

// An elevated run: the Administrators group is enabled in this process's token (a filtered token
// of an administrator has it for denial only), or the process runs as the system.
bool RunsElevated() { return TokenHas(WinBuiltinAdministratorsSid) || TokenHas(WinLocalSystemSid); }

// Under Wine a file keeps no owner of its own: it reads as owned by the Windows user (an
// administrator there) when it belongs to the Unix user running Wine, and by an anonymous SID when it
// belongs to another Unix user. There the Windows user stands for the Administrators.
bool OwnersComeFromUnix() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool IsThisProcessUser(PSID sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    std::vector<BYTE> buffer(256);
    DWORD size = 0;
    bool same = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size) &&
                EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid);
    CloseHandle(token);
    return same;
}

std::string Describe(DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text ? win32::ToUtf8(text) : "error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

// What is wrong with the opened folder or file as the program's own; empty when nothing is.
std::string WhatIsWrong(HANDLE handle, const std::string& shown, bool folder, BY_HANDLE_FILE_INFORMATION* info) {
    if (!GetFileInformationByHandle(handle, info)) {
        DWORD error = GetLastError();
        return shown + ": " + Describe(error);
    }
    if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return shown + " is a reparse point (a link or junction); it is not followed";
    }
    bool isFolder = (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder != isFolder) return shown + (folder ? " is not a folder" : " is not a regular file");
    if (!folder && GetFileType(handle) != FILE_TYPE_DISK) return shown + " is not a regular file";
    if (!folder && info->nNumberOfLinks != 1) return shown + " has more than one name (a hard link)";
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                  nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return shown + ": its owner cannot be read: " + Describe(error);
    bool trusted = owner && (IsWellKnown(owner, WinLocalSystemSid) || IsWellKnown(owner, WinBuiltinAdministratorsSid));
    if (!trusted && owner && OwnersComeFromUnix()) trusted = IsThisProcessUser(owner);
    LocalFree(descriptor);
    if (!trusted) return shown + " is owned by someone else than SYSTEM or the Administrators";
    return {};
}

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
    const std::string shownFolder = win32::ToUtf8(folder.wstring());
    if (!path.has_filename() || !folder.has_filename() || folder.filename() == L"." || folder.filename() == L"..") {
        return Fail(problem, "no place for the log file (" + shownFile + ")");
    }
    // An unelevated run could only make a folder that elevated runs would then refuse, and may not
    // write to one that they made.
    if (!RunsElevated()) return Fail(problem, shownFile + " is written only by a run as administrator");
    Security folderSecurity(kFolderSecurity), fileSecurity(kFileSecurity);
    if (!folderSecurity.valid() || !fileSecurity.valid()) return Fail(problem, "no security for the log file");

    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);  // the machine's place, as it is
    bool made = CreateDirectoryW(folder.c_str(), folderSecurity.attributes()) != 0;
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) return FailWithReason(problem, shownFolder);
    // Held without sharing deletion: nobody renames or replaces the folder while the file is used.
    Handle folderHandle(CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folderHandle.valid()) return FailWithReason(problem, shownFolder);
    BY_HANDLE_FILE_INFORMATION info{};
    if (std::string wrong = WhatIsWrong(folderHandle.get(), shownFolder, true, &info); !wrong.empty()) {
        return Fail(problem, wrong);
    }
    if (!made) {
        // A folder of the Administrators made before its security was set here: it gets it now.
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (GetSecurityInfo(folderHandle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) == ERROR_SUCCESS &&
            GetSecurityDescriptorControl(descriptor, &control, &revision) && !(control & SE_DACL_PROTECTED)) {
            SetSecurityInfo(folderHandle.get(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            folderSecurity.dacl(), nullptr);
        }
        LocalFree(descriptor);
    }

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
