// Whole-file reading and the replace-by-rename write on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "platform/file_io.h"

namespace platform {

namespace {

[[noreturn]] void Fail(int error, const char* what, const std::string& path) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " \"" + path + "\"");
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// The permission bits a new file gets from this process (0666 less the file creation mask).
mode_t NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t put = write(fd, data, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            Fail(errno, "cannot write", path);
        }
        data += put;
        left -= static_cast<size_t>(put);
    }
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
    Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        Fail(errno, "cannot open", path);
    }
    struct stat st;
    std::string bytes;
    if (fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        bytes.reserve(static_cast<size_t>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            Fail(errno, "cannot read", path);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

void ReplaceWholeFile(const std::string& path, std::string_view bytes) {
    if (path.empty()) Fail(ENOENT, "cannot write", path);
    // A link is followed so that the file it leads to gets the new content, as an opening for
    // writing would; the link itself stays.
    std::string target = path;
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    struct stat linkSt;
    if (exists && lstat(path.c_str(), &linkSt) == 0 && S_ISLNK(linkSt.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) == nullptr) Fail(errno, "cannot write", path);
        target = resolved;
    }
    if (exists && S_ISDIR(st.st_mode)) Fail(EISDIR, "cannot write", path);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a pipe or a socket cannot be replaced by a file: it is written as it is.
        Descriptor out{open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
        if (out.fd < 0) Fail(errno, "cannot write", path);
        WriteAll(out.fd, bytes, path);
        return;
    }

    size_t slash = target.rfind('/');
    std::string directory = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." + base +
                       ".XXXXXX";

    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) Fail(errno, "cannot write", path);
    auto failAfterCreating = [&](int error) {
        if (fd >= 0) close(fd);
        unlink(temp.c_str());
        Fail(error, "cannot write", path);
    };
    if (fchmod(fd, exists ? (st.st_mode & 07777) : NewFileMode()) != 0) failAfterCreating(errno);
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        // Only a privileged process may give the file away; anyone else keeps the owner it has.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        }
    }
    try {
        WriteAll(fd, bytes, path);
    } catch (const std::system_error& e) {
        failAfterCreating(e.code().value());
    }
    if (fsync(fd) != 0) failAfterCreating(errno);
    int closed = close(fd);
    fd = -1;
    if (closed != 0) failAfterCreating(errno);
    if (rename(temp.c_str(), target.c_str()) != 0) failAfterCreating(errno);
    // The rename itself reaches the disk with the directory.
    Descriptor dir{open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) fsync(dir.fd);
}

}  // namespace platform
