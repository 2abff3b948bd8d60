// Kept copies of the package's files on Windows (platform/kept_copies.h).
//
// The folder is made with the copies' security (SYSTEM and the Administrators alone) or, when it
// is there, taken only as such a folder (package_files_win32.h). A kept copy is "the caller's"
// when it is owned by the Administrators or SYSTEM, as the programs' own files are, and is a plain
// file on a disk, not a reparse point. Its stamp is what GetFileInformationByHandle tells: the
// volume's serial number as the device, the 64-bit file index as the inode, the size and the last
// write time.
#include <windows.h>
#include <aclapi.h>

#include <string>

#include "platform/kept_copies.h"
#include "platform/win32/package_files_win32.h"
#include "platform/win32/protected_folder.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

using win32::Describe;
using win32::Handle;
using win32::Literal;

// 100-nanosecond intervals in a second, as FILETIME counts them.
constexpr uint64_t kTicksPerSecond = 10'000'000;

bool OwnedByAdministrators(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool trusted = win32::TrustedOwner(owner, true);
    LocalFree(descriptor);
    return trusted;
}

}  // namespace

std::optional<std::filesystem::path> KeptCopiesFolder(const std::filesystem::path& parent, const std::string& name,
                                                      std::string* reason) {
    // As for a private folder: only in a place that nobody else can change, held while the folder
    // is made in it.
    Handle above(win32::OpenCopiesFolder(parent, reason));
    if (!above.valid()) return std::nullopt;
    win32::Security security(win32::kCopiesSecurity);
    if (!security.valid()) {
        *reason = "no security for the copies' folder in " + win32::ToUtf8(parent.wstring());
        return std::nullopt;
    }
    const std::filesystem::path folder = parent / win32::ToWide(name);
    if (!CreateDirectoryW(Literal(folder).c_str(), security.attributes()) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *reason = win32::ToUtf8(folder.wstring()) + ": " + Describe(GetLastError());
        return std::nullopt;
    }
    // Made now or by an earlier run: taken only as a folder that nobody else may change.
    Handle made(win32::OpenCopiesFolder(folder, reason));
    if (!made.valid()) return std::nullopt;
    return folder;
}

std::optional<FileStamp> OwnFileStamp(const std::filesystem::path& file) {
    // Only its attributes and owner are read: a kept copy that runs (a check's tool in another
    // process) is stamped too.
    Handle handle(CreateFileW(Literal(file).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !OwnedByAdministrators(handle.get())) {
        return std::nullopt;
    }
    const uint64_t written = (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
    return FileStamp{(uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, info.dwVolumeSerialNumber,
                     (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                     static_cast<int64_t>(written / kTicksPerSecond),
                     static_cast<int64_t>(written % kTicksPerSecond * 100)};
}

bool RegularFileOfSize(const std::filesystem::path& file, uint64_t size, FileRefusal* refusal) {
    // Opened as a copy opens it (no reparse point followed, a file on a disk), so that the reasons
    // agree; nothing is read.
    uint64_t found = 0;
    Handle handle(win32::OpenRegular(file, found, refusal));
    if (!handle.valid()) return false;
    if (found != size) {
        refusal->reason = "wrong size";
        return false;
    }
    return true;
}

bool ReplaceSmallFile(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::path fresh = file;
    fresh += L".new-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring freshPath = Literal(fresh);
    DeleteFileW(freshPath.c_str());
    // Made new in the kept copies' folder, whose security it takes.
    Handle out(CreateFileW(freshPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out.valid()) return false;
    DWORD written = 0;
    const bool whole = WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                       written == text.size();
    const bool closed = CloseHandle(out.release()) != 0;
    if (whole && closed && MoveFileExW(freshPath.c_str(), Literal(file).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    DeleteFileW(freshPath.c_str());
    return false;
}

bool LinkKeptCopy(const std::filesystem::path& kept, const std::filesystem::path& target, FileRefusal* refusal) {
    if (CreateHardLinkW(Literal(target).c_str(), Literal(kept).c_str(), nullptr)) return true;
    const DWORD error = GetLastError();
    // A file system without links (FAT), or a file with as many as it can have: a copy.
    if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED && error != ERROR_TOO_MANY_LINKS &&
        error != ERROR_NOT_SAME_DEVICE) {
        refusal->reason = "cannot be copied: " + Describe(error);
        refusal->here = true;
        return false;
    }
    const std::optional<FileStamp> stamp = OwnFileStamp(kept);
    if (!stamp) {
        refusal->reason = "cannot be copied: the kept copy is gone";
        refusal->here = true;
        return false;
    }
    FileRefusal copyRefusal;
    if (!CopyRegularFile(kept, target, stamp->size, [](const void*, size_t) {}, &copyRefusal)) {
        refusal->reason = copyRefusal.here ? copyRefusal.reason : "cannot be copied: " + copyRefusal.reason;
        refusal->here = true;
        return false;
    }
    return true;
}

}  // namespace platform
