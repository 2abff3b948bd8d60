/*
 * Works on descriptors 0 to 2 directly, without stdio: fills closed ones with /dev/null so that a
 * later open cannot land there, measures the terminal, and writes whole buffers.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console.h"

namespace platform {

// A POSIX program always has its parent's standard streams.
void UseParentConsoleForMissingOutput() {}

// 0 means no terminal; a terminal that reports no width counts as 80 columns.
int StandardErrorTerminalColumns() {
    if (!isatty(STDERR_FILENO)) return 0;
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void OpenMissingStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // The lowest free descriptor is this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

bool WriteStandardOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A write may take only part: 3 of 10 bytes written leaves 7.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace platform
