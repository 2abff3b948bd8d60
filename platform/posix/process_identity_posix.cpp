#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include "platform/process_identity.h"

namespace platform {

namespace {

// The first line of a small file, read without waiting on a pipe; empty when unreadable.
std::string FirstLine(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[1024];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    close(fd);
    if (n <= 0) return {};
    std::string line(buffer, static_cast<size_t>(n));
    line.resize(line.find_first_of("\r\n") == std::string::npos ? line.size() : line.find_first_of("\r\n"));
    return line;
}

// The start time of process `pid` in clock ticks since boot (field 22 of /proc/<pid>/stat); empty
// when there is no such process.
std::string StartTime(long pid) {
    std::string stat = FirstLine("/proc/" + std::to_string(pid) + "/stat");
    // The command name (field 2) may hold blanks and parentheses: the fields after it follow the
    // last ')'.
    size_t end = stat.rfind(')');
    if (end == std::string::npos) return {};
    size_t at = end + 2;
    for (int field = 3; field < 22 && at < stat.size(); ++field) {
        at = stat.find(' ', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    size_t stop = stat.find(' ', at);
    return at < stat.size() ? stat.substr(at, stop == std::string::npos ? std::string::npos : stop - at) : std::string();
}

}  // namespace

std::string ThisProcessIdentity() {
    const long pid = static_cast<long>(getpid());
    return std::to_string(pid) + " " + StartTime(pid);
}

std::string ProcessIdentityOf(long long pid) {
    const std::string start = StartTime(static_cast<long>(pid));
    return start.empty() ? std::string() : std::to_string(pid) + " " + start;
}

bool ProcessRunning(std::string_view identity) {
    size_t blank = identity.find(' ');
    if (blank == std::string_view::npos) return false;
    long pid = 0;
    auto [end, error] = std::from_chars(identity.data(), identity.data() + blank, pid);
    if (error != std::errc() || end != identity.data() + blank || pid <= 0) return false;
    const std::string start = StartTime(pid);
    if (start.empty() || start != identity.substr(blank + 1)) return false;
    // A zombie has ended already: it only waits to be reaped.
    std::string stat = FirstLine("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || (stat[close + 2] != 'Z' && stat[close + 2] != 'X');
}

std::string BootIdentity() {
    const char* chosen = std::getenv("BRENLOW_BOOT_ID_FILE");
    // A file that is there stands for the boot whatever it holds: an empty one is an unknown boot.
    if (chosen && *chosen && access(chosen, F_OK) == 0) return FirstLine(chosen);
    return FirstLine("/proc/sys/kernel/random/boot_id");
}

// An unknown boot (empty) is never taken for another: a completed flash awaits its restart, and a
// flash whose process runs still runs.
bool SameBoot(std::string_view a, std::string_view b) { return a.empty() || b.empty() || a == b; }

std::filesystem::path ThisExecutable() { return "/proc/self/exe"; }

std::filesystem::path ThisExecutableRealPath() {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A file deleted (or renamed over) since the start is named "<path> (deleted)": no real path.
    if (ec || !real.is_absolute() || real.native().ends_with(" (deleted)")) return {};
    return real;
}

void ShowProgramName() {
    const std::filesystem::path real = ThisExecutableRealPath();
    if (real.empty()) return;
    // The kernel keeps 15 bytes of it.
    const std::string name = real.filename().native().substr(0, 15);
    prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

}  // namespace platform
