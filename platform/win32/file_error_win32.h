// Windows errors of the file system as std::system_error in the generic (errno) category, so that
// their messages read the same as on POSIX.
#pragma once

#include <windows.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace platform::win32 {

inline int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

[[noreturn]] inline void Fail(DWORD error, const char* what, const std::string& path) {
    throw std::system_error(ErrnoOf(error), std::generic_category(), std::string(what) + " \"" + path + "\"");
}

// The same with an errno value of our own and the reason in words: `what "path" (why): message`.
[[noreturn]] inline void FailBecause(int errnoValue, const char* what, const std::string& path,
                                     const std::string& why) {
    throw std::system_error(errnoValue, std::generic_category(),
                            std::string(what) + " \"" + path + "\" (" + why + ")");
}

}  // namespace platform::win32
