#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/log_file.h"

namespace platform {

std::filesystem::path MachineLogFile() {
    std::filesystem::path state;
    if (const char* chosen = std::getenv("XDG_STATE_HOME"); chosen && *chosen == '/') {
        state = chosen;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        state = std::filesystem::path(home) / ".local" / "state";
    } else {
        return {};
    }
    return state / "upgrade-fw-info-tools" / "Brenlow.log";
}

std::filesystem::path RotatedLogFile(const std::filesystem::path& file) {
    std::filesystem::path rotated = file;
    rotated.replace_filename(file.stem().string() + ".1" + file.extension().string());
    return rotated;
}

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Why the entry `name` in the folder `dir` could not be opened as the program's own folder or file.
std::string WhyNotOpened(int dir, const std::string& name, const std::string& shown, bool folder, int error) {
    struct stat seen{};
    if (fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(seen.st_mode)) return shown + " is a link; it is not followed";
        if (folder && !S_ISDIR(seen.st_mode)) return shown + " is not a folder";
        if (!folder && !S_ISREG(seen.st_mode)) return shown + " is not a regular file";
    }
    return shown + ": " + std::strerror(error);
}

// What is wrong with the opened `seen` as the program's own `kind`; empty when nothing is.
std::string WhatIsWrong(const struct stat& seen, const std::string& shown, bool folder) {
    if (folder ? !S_ISDIR(seen.st_mode) : !S_ISREG(seen.st_mode)) {
        return shown + " is not a " + (folder ? "folder" : "regular file");
    }
    if (seen.st_uid != geteuid()) return shown + " belongs to another user";
    if (!folder && seen.st_nlink != 1) return shown + " has more than one name (a hard link)";
    return {};
}

// Takes the file's lock that writers of the log hold while they look at its end, rotate it and
// append; gives up after about two seconds (a writer that hangs must not stop this program).
bool LockForAppend(int fd) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool Fail(std::string* problem, std::string why) {
    if (problem) *problem = std::move(why);
    return false;
}

// Fails with the reason of the call that failed last (errno, read before anything else), naming
// `where` before `joint`.
bool FailWithReason(std::string* problem, const std::filesystem::path& where, const char* joint = ": ") {
    const int error = errno;
    return Fail(problem, where.string() + joint + std::strerror(error));
}

}  // namespace

bool AppendToLogFile(const std::filesystem::path& given, std::string_view entry, std::string* problem) {
    const std::filesystem::path path = given.lexically_normal();
    const std::filesystem::path folder = path.parent_path();
    const std::string fileName = path.filename().string();
    const std::string folderName = folder.filename().string();
    if (fileName.empty() || fileName == "." || fileName == ".." || folderName.empty() || folderName == "." ||
        folderName == "..") {
        return Fail(problem, "no place for the log file (" + given.string() + ")");
    }
    // The folders above the program's own are the user's: used as they are, made when missing.
    const std::filesystem::path above = folder.parent_path();
    Fd aboveFd(AT_FDCWD);
    if (!above.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(above, ignored);
        aboveFd.reset(open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!aboveFd.valid()) return FailWithReason(problem, above);
    }
    const int aboveDir = above.empty() ? AT_FDCWD : aboveFd.get();

    // The program's own folder: never a link, made here when missing, owned by this user.
    Fd folderFd(openat(aboveDir, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folderFd.valid() && errno == ENOENT) {
        if (mkdirat(aboveDir, folderName.c_str(), 0755) != 0 && errno != EEXIST) {
            return FailWithReason(problem, folder);
        }
        folderFd.reset(openat(aboveDir, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!folderFd.valid()) {
        int error = errno;
        return Fail(problem, WhyNotOpened(aboveDir, folderName, folder.string(), true, error));
    }
    struct stat seen{};
    if (fstat(folderFd.get(), &seen) != 0) return FailWithReason(problem, folder);
    if (std::string wrong = WhatIsWrong(seen, folder.string(), true); !wrong.empty()) return Fail(problem, wrong);

    const std::string rotatedName = RotatedLogFile(path).filename().string();
    // A few rounds: another writer may rotate the file between this one's open and its lock, and
    // this one starts a new file after rotating.
    for (int round = 0; round < 4; ++round) {
        // Non-blocking: a named pipe in the file's place is found out here, not waited on.
        Fd file(openat(folderFd.get(), fileName.c_str(),
                       O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
        if (!file.valid()) {
            int error = errno;
            return Fail(problem, WhyNotOpened(folderFd.get(), fileName, path.string(), false, error));
        }
        if (fstat(file.get(), &seen) != 0) return FailWithReason(problem, path);
        if (std::string wrong = WhatIsWrong(seen, path.string(), false); !wrong.empty()) return Fail(problem, wrong);
        if (!LockForAppend(file.get())) return Fail(problem, path.string() + " stayed locked by another writer");

        // Still the file under the name, not one rotated away meanwhile?
        struct stat named{};
        if (fstatat(folderFd.get(), fileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != seen.st_dev ||
            named.st_ino != seen.st_ino) {
            continue;
        }
        if (fstat(file.get(), &seen) != 0) return FailWithReason(problem, path);
        const off_t start = seen.st_size;
        std::string lead;
        if (start > 0) {
            char last = '\n';
            if (pread(file.get(), &last, 1, start - 1) != 1) return FailWithReason(problem, path);
            if (last != '\n') lead = "\n";
        }
        if (start > 0 && static_cast<std::uintmax_t>(start) + lead.size() + entry.size() > kLogFileLimit) {
            // The name is moved, never followed: whatever stands as the earlier file is replaced.
            if (renameat(folderFd.get(), fileName.c_str(), folderFd.get(), rotatedName.c_str()) != 0) {
                return FailWithReason(problem, path, " could not be rotated: ");
            }
            continue;
        }

        std::string bytes = lead;
        bytes.append(entry);
        size_t done = 0;
        int error = 0;
        while (done < bytes.size()) {
            ssize_t n = write(file.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : EIO;
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (done == bytes.size()) return true;
        // Take back what went in: no half entry for the next one to be glued to.
        if (done > 0 && ftruncate(file.get(), start) != 0) {
            return Fail(problem, path.string() + ": writing failed (" + std::strerror(error) +
                                     ") and the part written could not be taken back");
        }
        return Fail(problem, path.string() + ": writing failed: " + std::strerror(error));
    }
    return Fail(problem, path.string() + " kept changing under this writer");
}

void KeepFileSizeLimitFromEndingTheProcess() { std::signal(SIGXFSZ, SIG_IGN); }

std::string LogTimestamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char zone[16];
    std::strftime(zone, sizeof zone, "%z", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d %s", static_cast<int>(millis), zone);
    return text;
}

}  // namespace platform
