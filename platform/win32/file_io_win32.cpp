// Whole-file reading and the replace-by-rename write on Windows, with wide paths.
#include <windows.h>

#include "platform/file_io.h"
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

std::optional<std::string> ReadWholeFile(const std::string& path) {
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
    std::string bytes;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file.h, &size) && size.QuadPart > 0) bytes.reserve(static_cast<size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.h, buffer, sizeof buffer, &got, nullptr)) win32::Fail(GetLastError(), "cannot read", path);
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    return bytes;
}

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
        // A device (NUL, CON, a serial port) cannot be replaced by a file: it is written as it is.
        Handle device{CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (device.h != INVALID_HANDLE_VALUE && GetFileType(device.h) != FILE_TYPE_DISK) {
            DWORD put = 0;
            if (!bytes.empty() && !WriteFile(device.h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr)) {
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
            if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt > 100) {
                win32::Fail(error, "cannot write", path);
            }
        }
    }
    auto failAfterCreating = [&](DWORD error) {
        if (file.h != INVALID_HANDLE_VALUE) CloseHandle(file.h);
        file.h = INVALID_HANDLE_VALUE;
        DeleteFileW(temp.c_str());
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
    if (!replaced) failAfterCreating(GetLastError());
}

}  // namespace platform
