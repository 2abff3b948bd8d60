/*
 * Prepares a private folder for kept copies, examines files without following a link in their last
 * component, and gives a kept file a second name by hard link, or by a full copy where linking is
 * impossible. The folder is checked before its path is returned; the other functions take paths as
 * given and do not repeat those checks. Refusals of the folder and of a file to be used come with
 * a reason in words, while the stamp and the small-file replacement tell only whether they
 * succeeded.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/kept_copies.h"

namespace platform {

namespace {

// Size, device, inode and modification time to the nanosecond: a file put in place by rename shows
// another inode, and one rewritten where it stands normally shows another time.
FileStamp StampOf(const struct stat& info) {
    return FileStamp{static_cast<uint64_t>(info.st_size), static_cast<uint64_t>(info.st_dev),
                     static_cast<uint64_t>(info.st_ino), static_cast<int64_t>(info.st_mtim.tv_sec),
                     static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

}  // namespace

std::optional<std::filesystem::path> KeptCopiesFolder(const std::filesystem::path& parent, const std::string& name,
                                                      std::string* reason) {
    // As for a private folder: only in a place that nobody else can change.
    struct stat above {};
    if (lstat(parent.c_str(), &above) != 0) {
        *reason = parent.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISDIR(above.st_mode)) {
        *reason = parent.string() + ": not a folder";
        return std::nullopt;
    }
    if (above.st_uid != geteuid()) {
        *reason = parent.string() + ": is not owned by this user";
        return std::nullopt;
    }
    if ((above.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *reason = parent.string() + ": can be written by other users";
        return std::nullopt;
    }
    const std::filesystem::path folder = parent / name;
    // An existing entry is no failure, as the folder may be left from an earlier run; the checks
    // below judge whatever stands there.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *reason = folder.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // A link or a plain file under the name is refused by the open itself, and fstat then
    // describes the very folder opened, not what the name may mean a moment later.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    const bool seen = fd >= 0 && fstat(fd, &info) == 0;
    // Saved before close, which may change errno; used only when `seen` is false.
    const int error = errno;
    if (fd >= 0) close(fd);
    if (!seen) {
        *reason = folder.string() + ": " + (error == ELOOP || error == ENOTDIR ? "not a folder" : std::strerror(error));
        return std::nullopt;
    }
    if (info.st_uid != geteuid()) {
        *reason = folder.string() + ": is not owned by this user";
        return std::nullopt;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *reason = folder.string() + ": can be written by other users";
        return std::nullopt;
    }
    return folder;
}

std::optional<FileStamp> OwnFileStamp(const std::filesystem::path& file) {
    struct stat info {};
    // lstat describes a link itself, so a link fails the regular-file test even when its target
    // would pass.
    if (lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) return std::nullopt;
    return StampOf(info);
}

bool RegularFileOfSize(const std::filesystem::path& file, uint64_t size, FileRefusal* refusal) {
    // Opened as a copy opens it (no link followed, no wait on a pipe), so that the reasons agree.
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        refusal->reason = error == ENOENT ? "missing" : error == ELOOP ? "not a regular file" : std::strerror(error);
        return false;
    }
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    if (!regular) {
        refusal->reason = "not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) != size) {
        refusal->reason = "wrong size";
        return false;
    }
    return true;
}

// Writes the text to a new file beside the old one, then renames it over the name: a reader finds
// the old text or the new, not a part. For `list` and process 42 the new file is `list.new-42`.
bool ReplaceSmallFile(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::path fresh = file;
    fresh += ".new-" + std::to_string(getpid());
    // A leftover of the same name would make the exclusive create below fail.
    unlink(fresh.c_str());
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = true;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    // close stands first so that it runs even after a failed write; its own failure counts too,
    // since a write error can surface there. The old file is replaced only when both went well.
    written = close(fd) == 0 && written && rename(fresh.c_str(), file.c_str()) == 0;
    if (!written) unlink(fresh.c_str());
    return written;
}

bool LinkKeptCopy(const std::filesystem::path& kept, const std::filesystem::path& target, FileRefusal* refusal) {
    if (link(kept.c_str(), target.c_str()) == 0) return true;
    // These errors mean that no link can be made here though a copy may still work: another file
    // system, links not permitted or not supported, or too many names already. Others, such as
    // EEXIST for a target that is there, end in refusal.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP) {
        refusal->reason = std::string("cannot be copied: ") + std::strerror(errno);
        refusal->here = true;
        return false;
    }
    struct stat info {};
    if (lstat(kept.c_str(), &info) != 0) {
        refusal->reason = std::string("cannot be copied: ") + std::strerror(errno);
        refusal->here = true;
        return false;
    }
    FileRefusal copyRefusal;
    if (!CopyRegularFile(kept, target, static_cast<uint64_t>(info.st_size), [](const void*, size_t) {},
                         &copyRefusal)) {
        // A reason already marked `here` is passed on as it stands; another one gets the same
        // prefix as the failures above.
        refusal->reason = copyRefusal.here ? copyRefusal.reason : "cannot be copied: " + copyRefusal.reason;
        refusal->here = true;
        return false;
    }
    return true;
}

}  // namespace platform
