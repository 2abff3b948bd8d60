#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console.h"

namespace platform {

// A POSIX program always has its parent's standard streams.
void UseParentConsoleForMissingOutput() {}

int StandardErrorTerminalColumns() {
    if (!isatty(STDERR_FILENO)) return 0;
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace platform
