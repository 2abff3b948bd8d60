// Whole-file reading and the replace-by-rename write on Windows, with wide paths.
#include <windows.h>

#include "platform/file_io.h"
#include "platform/file_io_reasons.h"
#include "platform/win32/file_error_win32.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

std::string ResolveLinks(const std::string& path, const char*) { return path; }

std::optional<std::string> ReadWholeFile(const std::string& path) {
    if (path.empty()) return std::nullopt;  // an empty path names no entry
    std::wstring wide = win32::ToWide(path);
    Handle file{CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) {
            return std::nullopt;
        }
        win32::Fail(error, "cannot open", path);
    }
    // Only a file on a disk is read whole: a pipe may never end, a device (CON) waits for input.
    DWORD type = GetFileType(file.h);
    if (type == FILE_TYPE_PIPE) win32::FailBecause(EINVAL, "cannot read", path, reasons::NotAFile("a pipe"));
    if (type != FILE_TYPE_DISK) win32::FailBecause(EINVAL, "cannot read", path, reasons::NotAFile("a device"));
    std::string bytes;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file.h, &size) && size.QuadPart > 0) {
        if (static_cast<std::uint64_t>(size.QuadPart) > kWholeFileReadLimit) {
            win32::FailBecause(EFBIG, "cannot read", path, reasons::TooLarge(static_cast<std::uint64_t>(size.QuadPart)));
        }
        bytes.reserve(static_cast<size_t>(size.QuadPart));
    }
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.h, buffer, sizeof buffer, &got, nullptr)) win32::Fail(GetLastError(), "cannot read", path);
        if (got == 0) break;
        if (bytes.size() + got > kWholeFileReadLimit) win32::FailBecause(EFBIG, "cannot read", path, reasons::TooLarge(0));
        bytes.append(buffer, got);
    }
    return bytes;
}

namespace {

// Empties the file at `target` and writes `bytes` into it: the write for a target that may be
// written but not replaced.
void WriteInPlace(const std::wstring& target, std::string_view bytes, const std::string& path) {
    Handle file{CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) win32::Fail(GetLastError(), "cannot write", path);
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD put = 0;
        if (!WriteFile(file.h, data, chunk, &put, nullptr)) win32::Fail(GetLastError(), "cannot write", path);
        data += put;
        left -= put;
    }
    if (!FlushFileBuffers(file.h)) win32::Fail(GetLastError(), "cannot write", path);
}

// Whether a failure to make or to move the new file means only that this directory takes no new
// file from the process (or the old file cannot be swapped), so that writing in place may serve.
bool ReplaceRefused(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

}  // namespace

void ReplaceWholeFile(const std::string& path, std::string_view bytes) {
    if (path.empty()) win32::Fail(ERROR_PATH_NOT_FOUND, "cannot write", path);
    std::wstring target = win32::ToWide(path);
    DWORD attributes = GetFileAttributesW(target.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) win32::Fail(ERROR_ACCESS_DENIED, "cannot write", path);
    if (exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A link is followed so that the file it leads to gets the new content.
        Handle link{CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
        if (link.h == INVALID_HANDLE_VALUE) win32::Fail(GetLastError(), "cannot write", path);
        wchar_t resolved[32768];
        DWORD length = GetFinalPathNameByHandleW(link.h, resolved, 32768, FILE_NAME_NORMALIZED);
        if (length == 0 || length >= 32768) win32::Fail(GetLastError(), "cannot write", path);
        target.assign(resolved, length);
    }

    if (exists) {
        // A file marked read-only is not written, by any user (as opening it for writing would
        // fail on Windows whoever asks; Wine run by root would let it through).
        DWORD targetAttributes = GetFileAttributesW(target.c_str());
        if (targetAttributes != INVALID_FILE_ATTRIBUTES && (targetAttributes & FILE_ATTRIBUTE_READONLY)) {
            win32::FailBecause(EACCES, "cannot write", path, "the file is marked read-only");
        }
        // The process must be allowed to write the target itself; the replace below needs only the
        // directory's rights.
        Handle old{CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (old.h == INVALID_HANDLE_VALUE) win32::Fail(GetLastError(), "cannot write", path);
        DWORD type = GetFileType(old.h);
        if (type == FILE_TYPE_PIPE) win32::FailBecause(EINVAL, "cannot write", path, reasons::NotAFile("a pipe"));
        if (type != FILE_TYPE_DISK) {
            // A device (NUL, CON, a serial port) cannot be replaced by a file: it is written as it is.
            DWORD put = 0;
            if (!bytes.empty() && !WriteFile(old.h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr)) {
                win32::Fail(GetLastError(), "cannot write", path);
            }
            return;
        }
    }

    size_t slash = target.find_last_of(L"\\/");
    std::wstring prefix = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    std::wstring base = slash == std::wstring::npos ? target : target.substr(slash + 1);
    std::wstring temp;
    Handle file;
    for (unsigned attempt = 0; file.h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = prefix + L"." + base + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount64() + attempt) + L".tmp";
        file.h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file.h == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (exists && ReplaceRefused(error)) {
                WriteInPlace(target, bytes, path);
                return;
            }
            if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt > 100) {
                win32::Fail(error, "cannot write", path);
            }
        }
    }
    auto removeTemp = [&] {
        if (file.h != INVALID_HANDLE_VALUE) CloseHandle(file.h);
        file.h = INVALID_HANDLE_VALUE;
        DeleteFileW(temp.c_str());
    };
    auto failAfterCreating = [&](DWORD error) {
        removeTemp();
        win32::Fail(error, "cannot write", path);
    };
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD put = 0;
        if (!WriteFile(file.h, data, chunk, &put, nullptr)) failAfterCreating(GetLastError());
        data += put;
        left -= put;
    }
    if (!FlushFileBuffers(file.h)) failAfterCreating(GetLastError());
    CloseHandle(file.h);
    file.h = INVALID_HANDLE_VALUE;
    // ReplaceFileW keeps the target's security, attributes and creation time; a new target is a
    // plain move.
    BOOL replaced = exists ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                          nullptr, nullptr)
                           : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!replaced) {
        DWORD error = GetLastError();
        removeTemp();
        if (exists && ReplaceRefused(error)) {
            WriteInPlace(target, bytes, path);
            return;
        }
        win32::Fail(error, "cannot write", path);
    }
}

}  // namespace platform
