// Directory listing on POSIX: openat and getdents64 in batches of 32 KiB, the entry type from d_type,
// a stat only for links and entries of unknown type; the directory's identity from the one look at
// it when it is opened.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/directory.h"

namespace platform {

namespace {

[[noreturn]] void Fail(int error, const char* what, const std::string& path) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " \"" + path + "\"");
}

}  // namespace

struct Directory::Impl {
    int fd = -1;
    std::string path;
    Id id;
    // The listing read from the system in batches (getdents64): records of struct dirent64.
    static constexpr size_t kBufferSize = 32768;
    std::unique_ptr<char[]> buffer{new char[kBufferSize]};
    size_t filled = 0;
    size_t offset = 0;

    ~Impl() {
        if (fd >= 0) close(fd);
    }
};

PathKind KindOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
    if (errno == ENOENT || errno == ENOTDIR) return PathKind::Missing;
    Fail(errno, "cannot look at", path);
}

// A directory opened as `fd` (failed when negative), with its identity read at once: one look at
// it serves both.
static std::unique_ptr<Directory::Impl> OpenListing(int fd, const std::string& path) {
    if (fd < 0) Fail(errno, "cannot list", path);
    auto impl = std::make_unique<Directory::Impl>();
    impl->fd = fd;
    impl->path = path;
    struct stat st;
    if (fstat(fd, &st) != 0) Fail(errno, "cannot look at", path);
    impl->id = Directory::Id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return impl;
}

Directory::Directory(const std::string& path)
    : impl_(OpenListing(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path)) {}

Directory::Directory(const Directory& parent, std::string_view name, const std::string& path)
    : impl_(OpenListing(openat(parent.impl_->fd, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                        path)) {}

Directory::~Directory() = default;

bool Directory::Next(Entry& entry) {
    Impl& d = *impl_;
    for (;;) {
        if (d.offset >= d.filled) {
            ssize_t got = getdents64(d.fd, d.buffer.get(), Impl::kBufferSize);
            if (got < 0) {
                if (errno == EINTR) continue;
                Fail(errno, "cannot list", d.path);
            }
            if (got == 0) return false;
            d.filled = static_cast<size_t>(got);
            d.offset = 0;
        }
        const auto* e = reinterpret_cast<const struct dirent64*>(d.buffer.get() + d.offset);
        d.offset += e->d_reclen;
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
                entry.isDirectory = fstatat(d.fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
                break;
            }
            default:
                entry.isDirectory = false;
        }
        return true;
    }
}

Directory::Id Directory::id() const { return impl_->id; }

}  // namespace platform
