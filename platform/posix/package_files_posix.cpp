/*
 * Reads and copies files under strict checks, and makes a folder that only its owner can enter.
 * Both readers open their source through one helper that accepts nothing but a regular file and
 * hands back its size from the open descriptor; they compare that size before reading and count
 * the bytes again while reading. Failures come back as an empty or false result with the reason
 * filled in, and descriptors close on every way out.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/package_files.h"

namespace platform {

namespace {

// Owns its descriptor; a copy would close the same number twice, so it is only built in place.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// Opens a file of the package for reading: no link followed, no wait on a pipe; a regular file.
int OpenRegular(const std::filesystem::path& file, struct stat& info, FileRefusal* refusal) {
    // O_NOFOLLOW covers the last path component only; links in the folders above it are still
    // followed.
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        refusal->reason = error == ENOENT ? "missing" : error == ELOOP ? "not a regular file" : std::strerror(error);
        return -1;
    }
    // Asked of the descriptor, not the path, so type and size belong to the very file that is read
    // later, even if the path is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        refusal->reason = "not a regular file";
        close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A write may take only part: of 16384 bytes, 10000 taken leaves 6384 to write from offset
        // 10000.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> ReadSmallRegularFile(const std::filesystem::path& file, size_t limit,
                                                FileRefusal* refusal) {
    struct stat info {};
    Descriptor in{OpenRegular(file, info, refusal)};
    if (in.fd < 0) return std::nullopt;
    if (static_cast<uint64_t>(info.st_size) > limit) {
        refusal->reason = "too large";
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(in.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            refusal->reason = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // The size checked above can be outgrown during the read, so the total is held to the
        // limit too; exactly `limit` bytes still pass.
        if (text.size() > limit) {
            refusal->reason = "too large";
            return std::nullopt;
        }
    }
    return text;
}

bool CopyRegularFile(const std::filesystem::path& source, const std::filesystem::path& target, uint64_t size,
                     const std::function<void(const void*, size_t)>& piece, FileRefusal* refusal) {
    struct stat info {};
    Descriptor in{OpenRegular(source, info, refusal)};
    if (in.fd < 0) return false;
    if (static_cast<uint64_t>(info.st_size) != size) {
        refusal->reason = "wrong size";
        return false;
    }
    // An empty target means no copy: the bytes only go to `piece`. O_EXCL refuses a target that
    // already exists.
    Descriptor out{target.empty() ? -1 : open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700)};
    if (!target.empty() && out.fd < 0) {
        refusal->reason = std::string("cannot be copied: ") + std::strerror(errno);
        // Set only for failures on the target's side; those of the source leave it untouched.
        refusal->here = true;
        return false;
    }
    if (out.fd >= 0) fchmod(out.fd, 0700);  // runnable whatever the umask
    posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Small enough not to show in the peak memory of the window's start-up; the digest, not the
    // number of reads, sets the pace.
    constexpr size_t kPiece = size_t{16} << 10;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    uint64_t copied = 0;
    for (;;) {
        ssize_t n = read(in.fd, buffer.get(), kPiece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            refusal->reason = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        copied += static_cast<uint64_t>(n);
        // A file that grows while it is read is not the one that was listed.
        if (copied > size) break;
        if (out.fd >= 0 && !WriteAll(out.fd, buffer.get(), static_cast<size_t>(n))) {
            refusal->reason = std::string("cannot be copied: ") + std::strerror(errno);
        refusal->here = true;
            return false;
        }
        piece(buffer.get(), static_cast<size_t>(n));
    }
    // Catches both a file cut short and one that grew: with size 10, a read of 12 leaves the loop
    // before those bytes are written or handed on, and 12 != 10 ends here.
    if (copied != size) {
        refusal->reason = "wrong size";
        return false;
    }
    // A delayed write error may show only at close, so its result counts. The exchange keeps the
    // destructor from closing the number again.
    if (out.fd >= 0 && close(std::exchange(out.fd, -1)) != 0) {
        refusal->reason = std::string("cannot be copied: ") + std::strerror(errno);
        refusal->here = true;
        return false;
    }
    return true;
}

std::optional<std::filesystem::path> MakePrivateFolder(const std::filesystem::path& parent, std::string* reason) {
    Descriptor folder{open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat info {};
    if (folder.fd < 0 || fstat(folder.fd, &info) != 0) {
        *reason = parent.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (info.st_uid != geteuid()) {
        *reason = parent.string() + ": is not owned by this user";
        return std::nullopt;
    }
    // Mode 0755 passes; 1777 is refused, sticky bit or not.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *reason = parent.string() + ": can be written by other users";
        return std::nullopt;
    }
    // mkdtemp replaces the X's in place, so this string holds the folder's real name afterwards.
    std::string pattern = (parent / "package-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        *reason = parent.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    chmod(pattern.c_str(), 0700);  // whatever the umask
    return std::filesystem::path(pattern);
}

}  // namespace platform
