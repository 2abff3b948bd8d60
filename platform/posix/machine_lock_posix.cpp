/*
 * Gives one holder at a time a named lock, by an exclusive flock on a file in a lock folder. Take
 * checks the folder, opens the lock file through the folder's descriptor, checks that file too,
 * and only then tries the lock, without waiting. The lock lasts as long as the MachineLock that
 * owns the descriptor. The file stays behind afterwards, so its presence says nothing about
 * whether the lock is held.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/machine_lock.h"
#include "platform/trusted_folder.h"

namespace platform {

namespace {

constexpr const char* kLockDirectory = "/run/upgrade-fw-info-tools";

LockAttempt Unusable(const std::string& place, const std::string& why) {
    LockAttempt attempt;
    attempt.outcome = LockAttempt::Outcome::Unusable;
    attempt.reason = place + ": " + why;
    return attempt;
}

// Closes a descriptor when it goes out of scope, unless released.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    // Leaves -1 behind, so the destructor closes nothing and the caller owns the descriptor.
    int release() { return std::exchange(fd, -1); }
};

}  // namespace

LockAttempt MachineLock::Take(const std::string& name) {
    const char* chosen = std::getenv("BRENLOW_LOCK_DIR");
    // A variable that is set but empty counts as unset.
    const std::string directory = chosen && *chosen ? chosen : kLockDirectory;
    const bool root = geteuid() == 0;
    // Nobody else may rename the folder away or put another in its place.
    if (root) {
        if (std::string why = UntrustedFolderAbove(directory); !why.empty()) {
            LockAttempt attempt;
            attempt.outcome = LockAttempt::Outcome::Unusable;
            attempt.reason = why;
            return attempt;
        }
    }

    if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) return Unusable(directory, std::strerror(errno));
    Descriptor folder{open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (folder.fd < 0) {
        // Kept before lstat, which may overwrite errno. Links are looked for separately because an
        // open with both O_DIRECTORY and O_NOFOLLOW can report one as ENOTDIR, which would read as
        // a plain file.
        int error = errno;
        struct stat link {};
        if (lstat(directory.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return Unusable(directory, "is a link");
        if (error == ENOTDIR) return Unusable(directory, "is not a directory");
        return Unusable(directory, std::strerror(error));
    }
    struct stat info {};
    if (fstat(folder.fd, &info) != 0) return Unusable(directory, std::strerror(errno));
    if (root && info.st_uid != 0) return Unusable(directory, "is not owned by root");
    if (root && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Unusable(directory, "can be written by users other than root");
    }

    const std::string file = name + ".lock";
    const std::string place = directory + "/" + file;
    // Non-blocking, so that a pipe planted in its place cannot hold the open up.
    Descriptor lock{openat(folder.fd, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600)};
    if (lock.fd < 0) {
        int error = errno;
        if (error == ELOOP) return Unusable(place, "is a link");
        if (error == EISDIR) return Unusable(place, "is a directory");
        return Unusable(place, std::strerror(error));
    }
    if (fstat(lock.fd, &info) != 0) return Unusable(place, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return Unusable(place, "is not a regular file");
    if (root && info.st_uid != 0) return Unusable(place, "is not owned by root");

    // The lock belongs to this one open of the file, so a second Take of the same name within the
    // same process is also answered with Held.
    if (flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            LockAttempt held;
            held.outcome = LockAttempt::Outcome::Held;
            return held;
        }
        return Unusable(place, std::strerror(errno));
    }
    LockAttempt taken;
    taken.outcome = LockAttempt::Outcome::Taken;
    // Without the release, `lock` would close the descriptor on return and the lock would be lost
    // at once.
    taken.lock.reset(new MachineLock(lock.release()));
    return taken;
}

// The lock ends when the last descriptor of that open file is closed; a forked child that still
// has its copy keeps it held.
MachineLock::~MachineLock() { close(static_cast<int>(handle_)); }

}  // namespace platform
