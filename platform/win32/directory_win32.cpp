// Directory listing on Windows: FindFirstFileExW / FindNextFileW with wide paths, the entry type
// from the listing's attributes, a look through the link only for reparse points.
#include <windows.h>

#include "platform/directory.h"
#include "platform/win32/file_error_win32.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

// Opens what `path` leads to (links followed) for reading its attributes; directories included.
HANDLE OpenForAttributes(const std::wstring& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW refuses directories; as
    // FILE_FLAG_OPEN_REPARSE_POINT is not given, the handle is the link's target, not the link.
    // Sharing everything lets others read, write or delete the entry meanwhile.
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether a reparse point (a symbolic link, a junction) leads to a directory.
bool LeadsToDirectory(const std::wstring& path) {
    HANDLE handle = OpenForAttributes(path);
    // A link whose target is gone or cannot be opened counts as no directory, so one bad link does
    // not end the listing in Next.
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool directory = GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(handle);
    return directory;
}

// The errors that KindOf answers with PathKind::Missing instead of throwing.
bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_BAD_NETPATH || error == ERROR_INVALID_DRIVE || error == ERROR_DIRECTORY;
}

}  // namespace

// The state of one listing: `find` is open from a successful Open until Next reaches the end, and
// INVALID_HANDLE_VALUE means that there is nothing more to give.
struct Directory::Impl {
    std::string path;        // UTF-8, for errors
    std::wstring widePath;   // with a trailing separator
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false;  // `data` holds an entry not yet given out

    void Open(std::wstring directory, std::string utf8Path) {
        path = std::move(utf8Path);
        widePath = std::move(directory);
        // Both the search pattern and the children's paths are made by plain appending: "C:\a"
        // becomes "C:\a\", then "C:\a\*" or "C:\a\b".
        if (widePath.empty() || (widePath.back() != L'\\' && widePath.back() != L'/')) widePath += L'\\';
        // Checked before the search, because ERROR_FILE_NOT_FOUND from the search below is taken
        // as an empty directory; a missing one must have failed by then.
        DWORD attributes = GetFileAttributesW(widePath.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) win32::Fail(GetLastError(), "cannot list", path);
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) win32::Fail(ERROR_DIRECTORY, "cannot list", path);
        find = FindFirstFileExW((widePath + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) win32::Fail(error, "cannot list", path);
            return;  // an empty listing
        }
        // The search has already filled `data` with the first entry; Next must give it out before
        // asking for another, or it would be lost.
        pending = true;
    }
};

PathKind KindOf(const std::string& path) {
    std::wstring wide = win32::ToWide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (IsMissing(error)) return PathKind::Missing;
        win32::Fail(error, "cannot look at", path);
    }
    // The attributes so far are the link's own; those of its target decide the kind, and a link
    // that leads nowhere is Missing.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        HANDLE handle = OpenForAttributes(wide);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (IsMissing(error)) return PathKind::Missing;
            win32::Fail(error, "cannot look at", path);
        }
        BY_HANDLE_FILE_INFORMATION info;
        BOOL ok = GetFileInformationByHandle(handle, &info);
        // Taken before CloseHandle, which may overwrite it; used only if the query failed.
        DWORD error = GetLastError();
        CloseHandle(handle);
        if (!ok) win32::Fail(error, "cannot look at", path);
        attributes = info.dwFileAttributes;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::Other;
}

Directory::Directory(const std::string& path) : impl_(std::make_unique<Impl>()) {
    impl_->Open(win32::ToWide(path), path);
}

// The place opened comes from the parent's wide path and `name`; `path` serves only the error
// messages.
Directory::Directory(const Directory& parent, std::string_view name, const std::string& path)
    : impl_(std::make_unique<Impl>()) {
    impl_->Open(parent.impl_->widePath + win32::ToWide(name), path);
}

// Open throws only while `find` is invalid, so a constructor that fails, for which no destructor
// runs, leaves no search open.
Directory::~Directory() {
    if (impl_ && impl_->find != INVALID_HANDLE_VALUE) FindClose(impl_->find);
}

bool Directory::Next(Entry& entry) {
    for (;;) {
        if (!impl_->pending) {
            if (impl_->find == INVALID_HANDLE_VALUE) return false;
            if (!FindNextFileW(impl_->find, &impl_->data)) {
                DWORD error = GetLastError();
                if (error != ERROR_NO_MORE_FILES) win32::Fail(error, "cannot list", impl_->path);
                // Closed and reset at once: later calls return false and the destructor does not
                // close it again.
                FindClose(impl_->find);
                impl_->find = INVALID_HANDLE_VALUE;
                return false;
            }
        }
        // Cleared before the name is tested, so that `continue` fetches the next entry instead of
        // seeing this one again.
        impl_->pending = false;
        const wchar_t* name = impl_->data.cFileName;
        // Skips exactly "." and ".."; names such as ".git" or "..a" are given out.
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
        entry.name = win32::ToUtf8(name);
        DWORD attributes = impl_->data.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            entry.isDirectory = LeadsToDirectory(impl_->widePath + name);
        } else {
            entry.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        }
        return true;
    }
}

// Links are followed, so two paths to the same directory give equal ids.
Directory::Id Directory::id() const {
    HANDLE handle = OpenForAttributes(impl_->widePath);
    if (handle == INVALID_HANDLE_VALUE) win32::Fail(GetLastError(), "cannot look at", impl_->path);
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(handle, &info);
    DWORD error = GetLastError();
    CloseHandle(handle);
    if (!ok) win32::Fail(error, "cannot look at", impl_->path);
    // The index comes in two 32-bit halves; the high one is widened before the shift, as shifting
    // 32 bits by 32 is undefined. High 1 and low 2 give 0x100000002.
    return Id{info.dwVolumeSerialNumber,
              (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace platform
