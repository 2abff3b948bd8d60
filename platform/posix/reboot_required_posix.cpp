/*
 * Records that a restart is needed in two text files of one folder: a fixed notice in the first, a
 * line per package in the second. MarkRebootRequired opens each through OpenForAppend, which turns
 * down unsuitable files before anything is written, and then adds what it does not find there. The
 * notice goes first, so it stays even when the list then fails.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/reboot_required.h"

namespace platform {

namespace {

// Closes its descriptor at the end of the scope, except a negative one from a failed open. A copy
// would close the same number twice.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Opens `file` for reading and appending, made 0644 when missing; never follows a link nor waits
// on a pipe, and takes only a regular file of this user's with one name.
int OpenForAppend(const std::filesystem::path& file, std::string& problem) {
    // Read access is needed too: the package list is read back through this descriptor.
    const int fd = open(file.c_str(),
                        O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        problem = file.string() + ": " + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    // The open descriptor is examined, not the path, so the file checked is the file written.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        problem = file.string() + ": not a regular file";
        return -1;
    }
    // Another user's file, or a second name of some other file (a hard link), is never written.
    if (info.st_uid != geteuid() || info.st_nlink != 1) {
        close(fd);
        problem = file.string() + (info.st_nlink != 1 ? ": has more than one name" : ": belongs to another user");
        return -1;
    }
    return fd;
}

// write may take only part of the text, so the loop goes on with the rest; 0 counts as failure, or
// it might never end.
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

std::filesystem::path RebootRequiredFolder() {
    for (const char* name : {"BRENLOW_REBOOT_REQUIRED_DIR", "BRENLOW_STATE_DIR", "BRENLOW_LOCK_DIR"}) {
        const char* chosen = std::getenv(name);
        // An empty variable counts as unset.
        if (chosen && *chosen) return chosen;
    }
    return "/run";
}

bool MarkRebootRequired(std::string_view package, std::string* problem) {
    std::string why;
    auto fail = [&] {
        if (problem) *problem = why;
        return false;
    };
    const std::filesystem::path folder = RebootRequiredFolder();
    {
        Fd mark(OpenForAppend(folder / kRebootRequiredName, why));
        if (mark.get() < 0) return fail();
        struct stat info {};
        if (fstat(mark.get(), &info) == 0 && info.st_size == 0 &&
            !WriteAll(mark.get(), "*** System restart required ***\n")) {
            why = (folder / kRebootRequiredName).string() + ": " + std::strerror(errno);
            return fail();
        }
    }
    const std::filesystem::path listPath = folder / kRebootRequiredPackagesName;
    Fd list(OpenForAppend(listPath, why));
    if (list.get() < 0) return fail();
    // A line of ours there already is enough (at most 64 KiB are read).
    std::string text;
    char buffer[4096];
    for (ssize_t got; text.size() < 65536 && (got = pread(list.get(), buffer, sizeof buffer,
                                                          static_cast<off_t>(text.size()))) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    const std::string line = std::string(package) + "\n";
    // The added newlines make only whole lines match: with "foo-bar\n" in the file, package "bar"
    // is sought as "\nbar\n" and not found.
    if (("\n" + text).find("\n" + line) != std::string::npos) return true;
    // Without this, "foo" added after an unfinished line "abc" would give "abcfoo".
    if (!text.empty() && text.back() != '\n' && !WriteAll(list.get(), "\n")) {
        why = listPath.string() + ": " + std::strerror(errno);
        return fail();
    }
    if (!WriteAll(list.get(), line)) {
        why = listPath.string() + ": " + std::strerror(errno);
        return fail();
    }
    return true;
}

}  // namespace platform
