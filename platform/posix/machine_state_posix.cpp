/*
 * Stores small named text files in one state folder and reads them back. Each public operation
 * first goes through OpenDirectory, which checks the folder and returns a descriptor; files are
 * then opened relative to it, so the folder cannot be swapped between check and use. There are two
 * ways to write: WriteStateFile replaces the file by rename, which needs room for a second copy,
 * while RewriteStateFileInPlace reuses the space the file already has. Checks of ownership apply
 * only when running as root.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/machine_state.h"
#include "platform/trusted_folder.h"

namespace platform {

namespace {

constexpr const char* kStateDirectory = "/var/lib/upgrade-fw-info-tools";

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// The first variable that is set and not empty wins. With only BRENLOW_LOCK_DIR set to `/tmp/x`,
// state files go to `/tmp/x` too. The environment is read anew on each call, so it must not change
// between opening the folder and building a path from this.
std::string Directory() {
    const char* chosen = std::getenv("BRENLOW_STATE_DIR");
    if (chosen && *chosen) return chosen;
    const char* lock = std::getenv("BRENLOW_LOCK_DIR");
    if (lock && *lock) return lock;
    return kStateDirectory;
}

// Opens the state folder (making it when `make`); -1 with `problem` when it cannot be used, -1 with
// an empty problem when it is missing and not made.
int OpenDirectory(bool make, std::string& problem) {
    const std::string directory = Directory();
    const bool root = geteuid() == 0;
    // Root trusts the folder only where nobody else can rename it away or put another in its place.
    if (root) {
        problem = UntrustedFolderAbove(directory);
        if (!problem.empty()) return -1;
    }
    // The mode is set only on a folder made just now; one that was there keeps its own.
    if (make && mkdir(directory.c_str(), 0755) == 0) {
        chmod(directory.c_str(), 0755);  // whatever the umask: others read the record
    } else if (make && errno != EEXIST) {
        problem = directory + ": " + std::strerror(errno);
        return -1;
    }
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // `problem` stays as the caller passed it, so callers must pass it empty: that is how
        // ReadStateFile tells Missing from Failed.
        if (errno == ENOENT) return -1;
        problem = directory + (errno == ELOOP ? std::string(" is a link") : ": " + std::string(std::strerror(errno)));
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || (root && info.st_uid != 0) || (root && (info.st_mode & (S_IWGRP | S_IWOTH)))) {
        problem = directory + (info.st_uid != 0 ? " is not owned by root" : " can be written by users other than root");
        close(fd);
        return -1;
    }
    // The caller owns the descriptor; the callers here put it into an Fd at once.
    return fd;
}

}  // namespace

StateFileRead ReadStateFile(const std::string& name) {
    StateFileRead read;
    Fd folder{OpenDirectory(false, read.problem)};
    if (folder.fd < 0) {
        read.outcome = read.problem.empty() ? StateFileRead::Outcome::Missing : StateFileRead::Outcome::Failed;
        return read;
    }
    const std::string shown = Directory() + "/" + name;
    // Without following a link and without waiting for a pipe's writer.
    Fd file{openat(folder.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        // The folder is there but not the file: `outcome` keeps its initial value and `problem`
        // stays empty.
        if (errno == ENOENT) return read;
        read.outcome = StateFileRead::Outcome::Failed;
        read.problem = shown + (errno == ELOOP ? std::string(" is a link") : ": " + std::string(std::strerror(errno)));
        return read;
    }
    struct stat info {};
    // Asked of the opened file, so the answers hold for what is read below; the size is limited
    // before a buffer of that size is made.
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(kStateFileLimit) ||
        (geteuid() == 0 && info.st_uid != 0)) {
        read.outcome = StateFileRead::Outcome::Failed;
        read.problem = shown + (!S_ISREG(info.st_mode) ? " is not a regular file"
                                : info.st_uid != 0 && geteuid() == 0 ? " is not owned by root"
                                                                     : " is too large");
        return read;
    }
    read.text.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < read.text.size()) {
        ssize_t n = ::read(file.fd, read.text.data() + done, read.text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    read.text.resize(done);
    read.outcome = StateFileRead::Outcome::Read;
    return read;
}

// Readers see the whole old text or the whole new one. A failure before or at the rename removes
// the temporary file and leaves the old record. For `run` and process 42 the temporary name is
// `.run.42.new`. `problem` may be null.
bool WriteStateFile(const std::string& name, std::string_view text, bool durable, std::string* problem) {
    std::string why;
    auto fail = [&](std::string reason) {
        if (problem) *problem = std::move(reason);
        return false;
    };
    Fd folder{OpenDirectory(true, why)};
    if (folder.fd < 0) return fail(why.empty() ? Directory() + ": missing" : why);
    const std::string temporary = "." + name + "." + std::to_string(getpid()) + ".new";
    const std::string shown = Directory() + "/" + name;
    // Clears a leftover of an earlier process with the same number, which O_EXCL would refuse.
    unlinkat(folder.fd, temporary.c_str(), 0);
    Fd file{openat(folder.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (file.fd < 0) return fail(shown + ": " + std::strerror(errno));
    fchmod(file.fd, 0644);  // whatever the umask: others read the record
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(file.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so it is reported as a full disk. The error is
            // saved before unlinkat can change it.
            int error = n < 0 ? errno : ENOSPC;
            unlinkat(folder.fd, temporary.c_str(), 0);
            return fail(shown + ": " + std::strerror(error));
        }
        done += static_cast<size_t>(n);
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the name
    // on a file whose text was not yet stored.
    if (durable && fsync(file.fd) != 0) {
        int error = errno;
        unlinkat(folder.fd, temporary.c_str(), 0);
        return fail(shown + ": " + std::strerror(error));
    }
    if (renameat(folder.fd, temporary.c_str(), folder.fd, name.c_str()) != 0) {
        int error = errno;
        unlinkat(folder.fd, temporary.c_str(), 0);
        return fail(shown + ": " + std::strerror(error));
    }
    // The rename is a change to the folder, so the folder is synced as well for the new name to
    // outlast a crash.
    if (durable) fsync(folder.fd);
    return true;
}

// Needs an existing file at least as long as the text. Unlike WriteStateFile it is not all or
// nothing: a failure midway leaves new text followed by the rest of the old.
bool RewriteStateFileInPlace(const std::string& name, std::string_view text, std::string* problem) {
    std::string why;
    auto fail = [&](std::string reason) {
        if (problem) *problem = std::move(reason);
        return false;
    };
    Fd folder{OpenDirectory(false, why)};
    if (folder.fd < 0) return fail(why.empty() ? Directory() + ": missing" : why);
    const std::string shown = Directory() + "/" + name;
    // No O_CREAT and no O_TRUNC: truncating would give back the very space this function relies
    // on.
    Fd file{openat(folder.fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return fail(shown + ": " + std::strerror(errno));
    struct stat info {};
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || (geteuid() == 0 && info.st_uid != 0)) {
        return fail(shown + " is not a regular file of root's");
    }
    if (static_cast<uint64_t>(info.st_size) < text.size())
        return fail(shown + ": the text does not fit in place");
    // The whole file, padded with blanks to its size: no block is added, so a full disk takes it.
    std::string whole(text);
    // A text of 6 bytes in a file of 10 becomes those 6 and 4 blanks, so nothing of the old text
    // remains behind it. Readers must accept trailing blanks.
    whole.resize(static_cast<size_t>(info.st_size), ' ');
    size_t done = 0;
    while (done < whole.size()) {
        ssize_t n = pwrite(file.fd, whole.data() + done, whole.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(shown + ": " + std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(n);
    }
    if (fsync(file.fd) != 0) return fail(shown + ": " + std::strerror(errno));
    return true;
}

// Makes the folder when it is missing, and refuses one from which programs cannot be run. The path
// is returned, not the descriptor, which closes here. `problem` must not be null, unlike in the
// two writers above.
std::optional<std::filesystem::path> StateFolder(std::string* problem) {
    std::string why;
    Fd folder{OpenDirectory(true, why)};
    if (folder.fd < 0) {
        *problem = why.empty() ? Directory() + ": missing" : why;
        return std::nullopt;
    }
    // The checked copies run from here.
    if (std::string noexec = NoExecReason(folder.fd, Directory()); !noexec.empty()) {
        *problem = noexec;
        return std::nullopt;
    }
    return std::filesystem::path(Directory());
}

}  // namespace platform
