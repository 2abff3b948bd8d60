// Directory listing on POSIX: openat / fdopendir / readdir, the entry type from d_type, a stat only
// for links and entries of unknown type.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/directory.h"

namespace platform {

namespace {

[[noreturn]] void Fail(int error, const char* what, const std::string& path) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " \"" + path + "\"");
}

}  // namespace

struct Directory::Impl {
    DIR* dir = nullptr;
    std::string path;
};

PathKind KindOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
    if (errno == ENOENT || errno == ENOTDIR) return PathKind::Missing;
    Fail(errno, "cannot look at", path);
}

static std::unique_ptr<Directory::Impl> OpenListing(int fd, const std::string& path) {
    if (fd < 0) Fail(errno, "cannot list", path);
    auto impl = std::make_unique<Directory::Impl>();
    impl->dir = fdopendir(fd);
    if (impl->dir == nullptr) {
        int error = errno;
        close(fd);
        Fail(error, "cannot list", path);
    }
    impl->path = path;
    return impl;
}

Directory::Directory(const std::string& path)
    : impl_(OpenListing(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path)) {}

Directory::Directory(const Directory& parent, std::string_view name, const std::string& path)
    : impl_(OpenListing(openat(dirfd(parent.impl_->dir), std::string(name).c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                        path)) {}

Directory::~Directory() {
    if (impl_ && impl_->dir) closedir(impl_->dir);
}

bool Directory::Next(Entry& entry) {
    for (;;) {
        errno = 0;
        const dirent* e = readdir(impl_->dir);
        if (e == nullptr) {
            if (errno != 0) Fail(errno, "cannot list", impl_->path);
            return false;
        }
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        entry.name.assign(name);
        switch (e->d_type) {
            case DT_DIR:
                entry.isDirectory = true;
                break;
            case DT_LNK:
            case DT_UNKNOWN: {
                // Only here does the listing not say enough: follow the link to what it leads to.
                struct stat st;
                entry.isDirectory = fstatat(dirfd(impl_->dir), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
                break;
            }
            default:
                entry.isDirectory = false;
        }
        return true;
    }
}

Directory::Id Directory::id() const {
    struct stat st;
    if (fstat(dirfd(impl_->dir), &st) != 0) Fail(errno, "cannot look at", impl_->path);
    return Id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace platform
