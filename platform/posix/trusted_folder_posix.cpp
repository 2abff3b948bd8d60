#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/trusted_folder.h"

namespace platform {

namespace {

// Each folder from `path`'s parent up to the root: root's, and not writable by others unless sticky.
std::string CheckAbove(const std::filesystem::path& path) {
    for (std::filesystem::path above = path.parent_path();; above = above.parent_path()) {
        struct stat info {};
        if (lstat(above.c_str(), &info) != 0) {
            // A folder that is not there holds nothing yet; the one above it decides who may make it.
            if (errno != ENOENT) return above.string() + ": " + std::strerror(errno);
            if (above == above.root_path() || above.empty()) return {};
            continue;
        }
        if (info.st_uid != 0) return above.string() + " is not owned by root";
        // A link itself is never written through; where it leads is checked on the resolved path.
        const bool othersWrite = !S_ISLNK(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (othersWrite && !(info.st_mode & S_ISVTX))
            return above.string() + " can be written by users other than root";
        if (above == above.root_path() || above.empty()) return {};
    }
}

}  // namespace

std::string UntrustedFolderAbove(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path given = std::filesystem::absolute(folder, ec).lexically_normal();
    if (ec) return folder + ": " + ec.message();
    std::filesystem::path trimmed = given;
    if (!trimmed.has_filename()) trimmed = trimmed.parent_path();  // a trailing '/'
    if (std::string why = CheckAbove(trimmed); !why.empty()) return why;
    // The folder it leads to, through any link on the way.
    std::unique_ptr<char, decltype(&free)> real(realpath(trimmed.c_str(), nullptr), &free);
    if (!real) return {};  // not there yet: the folder's own checks say so
    return CheckAbove(std::filesystem::path(real.get()));
}

std::string NoExecReason(int fd, const std::string& shown) {
    struct statvfs info {};
    if (fstatvfs(fd, &info) == 0 && (info.f_flag & ST_NOEXEC)) {
        return shown + " is on a file system mounted noexec, where the checked copies cannot run";
    }
    return {};
}

}  // namespace platform
