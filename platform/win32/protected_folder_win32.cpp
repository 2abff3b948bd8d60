/*
 * Decides whether a folder or file may be used as the program's own, and lets an elevated run
 * create the folder or put it right. OpenProgramFolder creates the folder, opens it and hands the
 * open handle to WhatIsWrong, so what is checked is the object that is then used, not whatever the
 * path names later. The text WhatIsWrong returns is both the reported problem and what Planted
 * compares to decide whether MoveAside may clear the name for another round.
 */
#include "platform/win32/protected_folder.h"

#include <aclapi.h>
#include <sddl.h>

#include <system_error>
#include <vector>

#include "platform/win32/wide_text.h"

namespace platform::win32 {

// A text that cannot be converted shows only in valid(). Check it before using attributes(): with
// a null descriptor CreateDirectoryW would apply default security instead of failing.
Security::Security(const wchar_t* text) {
    ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor_, nullptr);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

// The conversion allocates the descriptor with LocalAlloc; LocalFree accepts null.
Security::~Security() { LocalFree(descriptor_); }

// The result points into descriptor_, so it must not be freed or outlive this object. Null means
// the text had no DACL; setting that on an object would open it to everyone.
PACL Security::dacl() const {
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    GetSecurityDescriptorDacl(descriptor_, &present, &acl, &defaulted);
    return present ? acl : nullptr;
}

namespace {

// A SID that cannot be built counts as no match, so a failure leads to refusal.
bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

bool TokenHas(WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    BOOL member = FALSE;
    // The null token stands for the caller's own: the thread's impersonation token if it has one,
    // otherwise the process's. Only enabled groups count.
    return CreateWellKnownSid(type, nullptr, buffer, &size) && CheckTokenMembership(nullptr, buffer, &member) &&
           member;
}

bool IsThisProcessUser(PSID sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    // 256 bytes are enough: TOKEN_USER is followed by its SID, which takes 68 bytes at most.
    std::vector<BYTE> buffer(256);
    DWORD size = 0;
    bool same = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size) &&
                EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid);
    CloseHandle(token);
    return same;
}

}  // namespace

std::string Describe(DWORD error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the argument is really the address of a pointer, hence the cast.
    // IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed for them.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text ? ToUtf8(text) : "error " + std::to_string(error);
    LocalFree(text);
    // "Access is denied.\r\n" becomes "Access is denied", ready to stand inside a longer message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

bool RunsElevated() { return TokenHas(WinBuiltinAdministratorsSid) || TokenHas(WinLocalSystemSid); }

bool OwnersComeFromUnix() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and that of Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool TrustedOwner(PSID sid, bool fileOwner) {
    if (!sid) return false;
    if (IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid)) return true;
    // On Windows itself a file owned by the current user is refused even if that user is an
    // administrator: the owner has to be the group or SYSTEM.
    return fileOwner && OwnersComeFromUnix() && IsThisProcessUser(sid);
}

std::string WhatIsWrong(HANDLE handle, const std::string& shown, bool folder, BY_HANDLE_FILE_INFORMATION* info) {
    if (!GetFileInformationByHandle(handle, info)) {
        DWORD error = GetLastError();
        return shown + ": " + Describe(error);
    }
    // This sees a link only if the handle was opened with FILE_FLAG_OPEN_REPARSE_POINT; otherwise
    // the attributes are those of its target. It comes before the folder test because a junction
    // also has the directory attribute.
    if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return shown + " is a reparse point (a link or junction); it is not followed";
    }
    bool isFolder = (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder != isFolder) return shown + (folder ? " is not a folder" : " is not a regular file");
    if (!folder && GetFileType(handle) != FILE_TYPE_DISK) return shown + " is not a regular file";
    // With a count of 2 the same file can also be reached under another name on the volume,
    // perhaps outside the program's folder.
    if (!folder && info->nNumberOfLinks != 1) return shown + " has more than one name (a hard link)";
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                  nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return shown + ": its owner cannot be read: " + Describe(error);
    // `owner` points into `descriptor`, so it is judged before the descriptor is freed.
    const bool trusted = TrustedOwner(owner, true);
    LocalFree(descriptor);
    if (!trusted) return shown + " is owned by someone else than SYSTEM or the Administrators";
    return {};
}

namespace {

// Whether what WhatIsWrong found is what another user can have put there: a folder of theirs, a
// link, something that is no folder.
bool Planted(const std::string& wrong, const std::string& shown) {
    // These texts must match those of WhatIsWrong to the letter; change them together. Other
    // findings, such as an owner that cannot be read, never cause a move.
    return wrong == shown + " is owned by someone else than SYSTEM or the Administrators" ||
           wrong == shown + " is a reparse point (a link or junction); it is not followed" ||
           wrong == shown + " is not a folder";
}

// Moves what stands under the folder's name aside (a link itself, never what it leads to), to
// "<name>.untrusted-<time>" beside it; the Administrators may rename anything in %ProgramData%.
bool MoveAside(const std::filesystem::path& folder) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    wchar_t stamp[64];
    // The suffix takes 11 + 8 + 1 + 6 + 1 + 3 = 30 characters, well within the 64. The time is
    // UTC.
    swprintf(stamp, 64, L".untrusted-%04u%02u%02uT%02u%02u%02u.%03u", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond, now.wMilliseconds);
    std::filesystem::path aside = folder;
    aside += stamp;
    // Without flags an existing target is not replaced; the move fails and the caller reports what
    // it had found.
    return MoveFileExW(folder.c_str(), aside.c_str(), 0) != FALSE;
}

}  // namespace

HANDLE OpenProgramFolder(const std::filesystem::path& folder, bool make, std::string& problem) {
    const std::string shown = ToUtf8(folder.wstring());
    Security folderSecurity(kFolderSecurity);
    if (!folderSecurity.valid()) {
        problem = "no security for " + shown;
        return INVALID_HANDLE_VALUE;
    }
    bool made = false;
    Handle handle;
    // A folder that another user made first, or a link put in its place, is moved aside by an
    // elevated run and the program's own made in its place (a few times at most: one who makes it
    // again meanwhile wins only a refusal).
    for (int round = 0;; ++round) {
        if (make) {
            std::error_code ignored;
            // An error here can be ignored: if the parent is still missing, CreateDirectoryW fails
            // next and its error is reported.
            std::filesystem::create_directories(folder.parent_path(), ignored);  // the machine's place, as it is
            // The security is applied only to a folder created by this call. ERROR_ALREADY_EXISTS
            // also covers a file or link of that name, which the check below sorts out.
            made = CreateDirectoryW(folder.c_str(), folderSecurity.attributes()) != 0;
            if (!made && GetLastError() != ERROR_ALREADY_EXISTS) {
                problem = shown + ": " + Describe(GetLastError());
                return INVALID_HANDLE_VALUE;
            }
        }
        // Held without sharing deletion: nobody renames or replaces the folder while it is used.
        handle.reset(CreateFileW(folder.c_str(), READ_CONTROL | (make ? WRITE_DAC : 0) | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        std::string wrong;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!handle.valid()) {
            const DWORD error = GetLastError();
            // For a run that only reads, a missing folder is no problem, so `problem` is left as
            // it was passed in.
            if (!make && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) return INVALID_HANDLE_VALUE;
            wrong = shown + ": " + Describe(error);
        } else {
            wrong = WhatIsWrong(handle.get(), shown, true, &info);
        }
        if (wrong.empty()) break;
        // Must come before MoveAside: this handle does not share deletion and would block the
        // rename.
        handle.reset();
        // Rounds 0 and 1 may move something aside, round 2 only refuses: three tries, two moves at
        // most. MoveAside stands last so that it runs only when the other conditions allow it.
        if (!make || round >= 2 || !Planted(wrong, shown) || !MoveAside(folder)) {
            problem = wrong;
            return INVALID_HANDLE_VALUE;
        }
    }
    if (make && !made) {
        // A folder of the Administrators made before its security was set here: it gets it now.
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        // A DACL already protected from inheritance is left as it is; only one that still inherits
        // is replaced. The change needs the WRITE_DAC access requested above when `make` is set.
        if (GetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) == ERROR_SUCCESS &&
            GetSecurityDescriptorControl(descriptor, &control, &revision) && !(control & SE_DACL_PROTECTED)) {
            SetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, folderSecurity.dacl(), nullptr);
        }
        LocalFree(descriptor);
    }
    // The caller now owns the handle and must close it; until then the folder cannot be renamed or
    // deleted.
    return handle.release();
}

}  // namespace platform::win32
