// Whole-file reading and the replace-by-rename write on POSIX, with the write's rights checked
// and links followed by hand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <system_error>

#include "platform/file_io.h"
#include "platform/file_io_reasons.h"

namespace platform {

namespace {

[[noreturn]] void Fail(int error, const char* what, const std::string& path, const std::string& why = {}) {
    std::string message = std::string(what) + " \"" + path + "\"";
    if (!why.empty()) message += " (" + why + ")";
    throw std::system_error(error, std::generic_category(), message);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int d) : fd(d) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// What an entry that is no regular file is, for messages.
const char* KindName(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a file";
}

[[noreturn]] void FailTooLarge(const std::string& path, std::uint64_t size) {
    Fail(EFBIG, "cannot read", path, reasons::TooLarge(size));
}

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

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The names of a path, in order ("a//b/" gives "a", "", "b", "").
std::deque<std::string> Components(std::string_view path) {
    std::deque<std::string> names;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        names.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return names;
        start = slash + 1;
    }
}

}  // namespace

std::string ResolveLinks(const std::string& path, const char* what) {
    std::string resolved;  // absolute, without a trailing slash ("" is the root)
    if (!path.starts_with('/')) {
        char* cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) Fail(errno, what, path);
        resolved = cwd;
        std::free(cwd);
        if (resolved == "/") resolved.clear();
    }
    std::deque<std::string> rest = Components(path);
    int links = 0;
    while (!rest.empty()) {
        std::string name = std::move(rest.front());
        rest.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            resolved.erase(std::min(resolved.size(), resolved.rfind('/')));
            continue;
        }
        std::string candidate = resolved + "/" + name;
        struct stat link;
        if (lstat(candidate.c_str(), &link) != 0) {
            // Nothing (or nothing this process may see) there: the rest is left to the operation,
            // which fails on it, or makes the file.
            resolved = std::move(candidate);
            for (const std::string& more : rest) resolved += "/" + more;
            return resolved;
        }
        if (!S_ISLNK(link.st_mode)) {
            resolved = std::move(candidate);
            continue;
        }
        if (++links > 40) Fail(ELOOP, what, path);
        const std::string directory = resolved.empty() ? "/" : resolved;
        struct stat dir;
        if (stat(directory.c_str(), &dir) != 0) Fail(errno, what, path);
        if ((dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) && link.st_uid != geteuid() &&
            link.st_uid != dir.st_uid) {
            Fail(EACCES, what, path,
                 "\"" + candidate + "\" is a link that another user placed in the shared directory \"" + directory +
                     "\"");
        }
        std::string to(static_cast<size_t>(link.st_size > 0 ? link.st_size : 4095) + 1, '\0');
        ssize_t length = readlink(candidate.c_str(), to.data(), to.size());
        if (length < 0) Fail(errno, what, path);
        if (static_cast<size_t>(length) >= to.size()) Fail(ENAMETOOLONG, what, path);
        to.resize(static_cast<size_t>(length));
        if (to.starts_with('/')) resolved.clear();
        std::deque<std::string> inner = Components(to);
        rest.insert(rest.begin(), inner.begin(), inner.end());
    }
    return resolved.empty() ? "/" : resolved;
}

namespace {

// Empties the open file and writes `bytes` into it, then flushes it to the disk.
void WriteInPlace(int fd, std::string_view bytes, const std::string& path) {
    if (ftruncate(fd, 0) != 0) Fail(errno, "cannot write", path);
    WriteAll(fd, bytes, path);
    if (fsync(fd) != 0 && errno != EINVAL) Fail(errno, "cannot write", path);
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
    // An empty path names no entry (the system's own open gives ENOENT for it); read link by link it
    // would come to the current directory.
    if (path.empty()) return std::nullopt;
    const std::string file = ResolveLinks(path, "cannot read");
    // A look before opening: opening a pipe would wait for a writer, and a device may do something
    // on being opened.
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        Fail(errno, "cannot open", path);
    }
    if (S_ISDIR(st.st_mode)) Fail(EISDIR, "cannot read", path);
    if (!S_ISREG(st.st_mode)) Fail(EINVAL, "cannot read", path, reasons::NotAFile(KindName(st.st_mode)));
    if (static_cast<std::uint64_t>(st.st_size) > kWholeFileReadLimit) {
        FailTooLarge(path, static_cast<std::uint64_t>(st.st_size));
    }
    // O_NONBLOCK: should the entry have become a pipe since the look, opening does not wait.
    // O_NOFOLLOW: the links on the way were followed above, one at a time.
    Descriptor opened{open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
    if (opened.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        Fail(errno, "cannot open", path);
    }
    if (fstat(opened.fd, &st) != 0) Fail(errno, "cannot read", path);
    if (!S_ISREG(st.st_mode)) Fail(EINVAL, "cannot read", path, reasons::NotAFile(KindName(st.st_mode)));
    // Read straight into the string: room for the size the file had at the look and one byte more,
    // so that a file that has not grown since ends with the first read that gets nothing.
    std::string bytes;
    bytes.resize(static_cast<size_t>(st.st_size) + 1);
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > kWholeFileReadLimit) FailTooLarge(path, 0);
            bytes.resize(std::min<size_t>(used * 2, kWholeFileReadLimit + 1));
        }
        ssize_t got = read(opened.fd, bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            Fail(errno, "cannot read", path);
        }
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    if (used > kWholeFileReadLimit) FailTooLarge(path, 0);
    bytes.resize(used);
    return bytes;
}

void ReplaceWholeFile(const std::string& path, std::string_view bytes) {
    if (path.empty()) Fail(ENOENT, "cannot write", path);
    const std::string target = ResolveLinks(path, "cannot write");
    struct stat st;
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) Fail(errno, "cannot write", path);

    Descriptor old;  // the target opened for writing: the proof that the process may write it
    if (exists) {
        if (S_ISDIR(st.st_mode)) Fail(EISDIR, "cannot write", path);
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
            Fail(EINVAL, "cannot write", path, reasons::NotAFile(KindName(st.st_mode)));
        }
        if (!S_ISREG(st.st_mode)) {
            // A device cannot be replaced by a file: it is written as it is.
            Descriptor device{open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC)};
            if (device.fd < 0) Fail(errno, "cannot write", path);
            WriteAll(device.fd, bytes, path);
            return;
        }
        // The rename below needs only the directory's permission; the file's own is asked here.
        // O_NONBLOCK: no waiting on a lease; O_NOFOLLOW: the links were followed above.
        old.fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (old.fd < 0) Fail(errno, "cannot write", path);
        struct stat opened;
        if (fstat(old.fd, &opened) != 0) Fail(errno, "cannot write", path);
        if (!S_ISREG(opened.st_mode)) Fail(EINVAL, "cannot write", path, "it changed while being written");
        st = opened;
    }

    const size_t slash = target.rfind('/');
    const std::string directory = DirectoryOf(target);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." + base +
                       ".XXXXXX";

    // A target the process may write, where the replace cannot be done, is written in place.
    auto inPlaceInstead = [&](int error) {
        if (old.fd < 0 || (error != EACCES && error != EPERM && error != EROFS)) return false;
        WriteInPlace(old.fd, bytes, path);
        return true;
    };

    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (inPlaceInstead(error)) return;
        Fail(error, "cannot write", path);
    }
    bool created = true;
    auto removeTemp = [&] {
        if (fd >= 0) close(fd);
        fd = -1;
        if (created) unlink(temp.c_str());
        created = false;
    };
    auto failAfterCreating = [&](int error) {
        removeTemp();
        Fail(error, "cannot write", path);
    };
    if (fchmod(fd, exists ? (st.st_mode & 07777) : NewFileMode()) != 0) failAfterCreating(errno);
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        // The new file must have the old one's owner; where the process may not give it (only a
        // privileged one may), the old file is written in place and keeps its owner.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            removeTemp();
            WriteInPlace(old.fd, bytes, path);
            return;
        }
        // fchown clears the set-user-ID and set-group-ID bits: put the mode back.
        if (fchmod(fd, st.st_mode & 07777) != 0) failAfterCreating(errno);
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
    if (rename(temp.c_str(), target.c_str()) != 0) {
        int error = errno;
        removeTemp();
        if (inPlaceInstead(error)) return;
        Fail(error, "cannot write", path);
    }
    // The rename itself reaches the disk with the directory.
    Descriptor dir{open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) fsync(dir.fd);
}

}  // namespace platform
