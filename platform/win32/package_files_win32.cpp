// File access for checking a signed package on Windows (platform/package_files.h).
//
// A file of the package is opened as itself (a reparse point, such as a symbolic link or a
// junction, is opened and refused, never followed), by its full \\?\ path (so that a name such as
// NUL or CON is a file name, not a device), and taken only when it is a file on a disk: a pipe, a
// console or another device is refused before anything is read from it. The handle shares reading
// only: while the file is read nobody may open it for writing or deleting (and a file that someone
// holds open for writing cannot be opened at all), so the bytes read and hashed are the file's from
// the first byte to the last, read through that one handle.
//
// The copies go into a new folder made inside the state folder, with a security descriptor for
// SYSTEM and the Administrators alone; a parent folder that anyone else may change (add to,
// delete from, rename, re-secure) is refused with its reason.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <utility>

#include "platform/package_files.h"
#include "platform/win32/package_files_win32.h"
#include "platform/win32/protected_folder.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace win32 {

namespace {

// The rights on a folder that let their holder change what it holds or who may.
constexpr ACCESS_MASK kChangeRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | FILE_WRITE_EA |
                                      DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

}  // namespace

std::wstring Literal(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) full = path;
    std::wstring text = full.lexically_normal().make_preferred().wstring();
    if (text.starts_with(L"\\\\?\\")) return text;
    if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

HANDLE OpenRegular(const std::filesystem::path& file, uint64_t& size, FileRefusal* refusal) {
    const std::wstring path = Literal(file);
    Handle handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr));
    if (!handle.valid()) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            refusal->reason = "missing";
        } else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            refusal->reason = "not a regular file";
        } else if (error == ERROR_SHARING_VIOLATION) {
            refusal->reason = "in use by another program (open for writing or deleting)";
        } else {
            refusal->reason = Describe(error);
        }
        return INVALID_HANDLE_VALUE;
    }
    // The type first: asking a pipe or a device for more could wait on it.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        refusal->reason = "not a regular file";
        return INVALID_HANDLE_VALUE;
    }
    size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return handle.release();
}

namespace {

// The trustee of an access list entry, as its SID's text ("S-1-1-0": Everyone).
std::string Trustee(const ACE_HEADER* header, const ACCESS_ALLOWED_ACE* allowed) {
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return "an entry of kind " + std::to_string(header->AceType);
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &text)) return "an unreadable SID";
    std::string shown = win32::ToUtf8(text);
    LocalFree(text);
    return shown;
}

// Why others than SYSTEM and the Administrators may change the opened folder (its owner, or an
// entry of its DACL that gives them a right to change it); empty when they may not.
std::string OthersMayChange(HANDLE folder, const std::string& shown) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return shown + ": its security cannot be read: " + Describe(error);
    std::unique_ptr<void, decltype(&LocalFree)> hold(descriptor, &LocalFree);
    if (!win32::TrustedOwner(owner, true)) return shown + ": is owned by someone else than SYSTEM or the Administrators";
    if (!dacl) return shown + ": can be changed by everyone (it has no access list)";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return shown + ": its access list cannot be read";
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for what is made inside, not the folder itself
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
            header->AceType == SYSTEM_AUDIT_ACE_TYPE || header->AceType == SYSTEM_ALARM_ACE_TYPE) {
            continue;
        }
        // Every other kind grants; only the plain kind names its trustee where it is read here.
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kChangeRights) == 0) continue;
        const bool trusted = header->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                             win32::TrustedOwner(const_cast<DWORD*>(&allowed->SidStart), true);
        if (!trusted) return shown + ": can be written by other users (" + Trustee(header, allowed) + ")";
    }
    return {};
}

}  // namespace

HANDLE OpenCopiesFolder(const std::filesystem::path& folder, std::string* reason) {
    const std::string shown = ToUtf8(folder.wstring());
    Handle handle(CreateFileW(Literal(folder).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
        *reason = shown + ": " + Describe(GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        *reason = shown + ": " + Describe(GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        *reason = shown + ": is a reparse point (a link or junction); it is not followed";
        return INVALID_HANDLE_VALUE;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *reason = shown + ": is not a folder";
        return INVALID_HANDLE_VALUE;
    }
    if (std::string wrong = OthersMayChange(handle.get(), shown); !wrong.empty()) {
        *reason = wrong;
        return INVALID_HANDLE_VALUE;
    }
    return handle.release();
}

}  // namespace win32

using win32::Describe;
using win32::Handle;
using win32::Literal;
using win32::OpenRegular;

namespace {

// Reads up to `size` bytes; false with the reason when the system fails.
bool ReadSome(HANDLE file, char* buffer, DWORD size, DWORD& got, FileRefusal* refusal) {
    if (ReadFile(file, buffer, size, &got, nullptr)) return true;
    refusal->reason = Describe(GetLastError());
    return false;
}

bool WriteAll(HANDLE file, const char* data, size_t size) {
    while (size > 0) {
        DWORD n = 0;
        if (!WriteFile(file, data, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &n, nullptr) || n == 0) {
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

std::optional<std::string> ReadSmallRegularFile(const std::filesystem::path& file, size_t limit,
                                                FileRefusal* refusal) {
    uint64_t size = 0;
    Handle in(OpenRegular(file, size, refusal));
    if (!in.valid()) return std::nullopt;
    if (size > limit) {
        refusal->reason = "too large";
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadSome(in.get(), buffer, sizeof buffer, n, refusal)) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, n);
        if (text.size() > limit) {
            refusal->reason = "too large";
            return std::nullopt;
        }
    }
    return text;
}

bool CopyRegularFile(const std::filesystem::path& source, const std::filesystem::path& target, uint64_t size,
                     const std::function<void(const void*, size_t)>& piece, FileRefusal* refusal) {
    uint64_t found = 0;
    Handle in(OpenRegular(source, found, refusal));
    if (!in.valid()) return false;
    if (found != size) {
        refusal->reason = "wrong size";
        return false;
    }
    // Made new in the private folder, whose security it takes; nobody shares it while it is written.
    // No target: the file is only read.
    Handle out;
    if (!target.empty()) {
        out.reset(CreateFileW(Literal(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    }
    if (!target.empty() && !out.valid()) {
        refusal->reason = "cannot be copied: " + Describe(GetLastError());
        refusal->here = true;
        return false;
    }
    constexpr DWORD kPiece = DWORD{1} << 20;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    uint64_t copied = 0;
    for (;;) {
        DWORD n = 0;
        if (!ReadSome(in.get(), buffer.get(), kPiece, n, refusal)) return false;
        if (n == 0) break;
        copied += n;
        // A file that grows while it is read is not the one that was listed.
        if (copied > size) break;
        if (out.valid() && !WriteAll(out.get(), buffer.get(), n)) {
            refusal->reason = "cannot be copied: " + Describe(GetLastError());
            refusal->here = true;
            return false;
        }
        piece(buffer.get(), n);
    }
    if (copied != size) {
        refusal->reason = "wrong size";
        return false;
    }
    if (out.valid() && !CloseHandle(out.release())) {
        refusal->reason = "cannot be copied: " + Describe(GetLastError());
        refusal->here = true;
        return false;
    }
    return true;
}

std::optional<std::filesystem::path> MakePrivateFolder(const std::filesystem::path& parent, std::string* reason) {
    const std::string shown = win32::ToUtf8(parent.wstring());
    // Held while the folder is made in it: nobody renames or replaces it meanwhile.
    Handle folder(win32::OpenCopiesFolder(parent, reason));
    if (!folder.valid()) return std::nullopt;
    win32::Security security(win32::kCopiesSecurity);
    if (!security.valid()) {
        *reason = "no security for the copies' folder in " + shown;
        return std::nullopt;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[64];
        swprintf(name, 64, L"package-%lx-%llx-%u", GetCurrentProcessId(),
                 static_cast<unsigned long long>(GetTickCount64()), attempt);
        const std::filesystem::path made = parent / name;
        if (CreateDirectoryW(Literal(made).c_str(), security.attributes())) return made;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            *reason = shown + ": " + Describe(GetLastError());
            return std::nullopt;
        }
    }
    *reason = shown + ": no new folder could be made in it";
    return std::nullopt;
}

}  // namespace platform
