// The system's restart command.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Program and arguments that restart the computer at once. On Windows shutdown.exe -r -t 0 by its
// absolute path in the system directory, so that no shutdown.exe beside the program or earlier on
// PATH is ever run; elsewhere systemctl reboot.
std::vector<std::string> DefaultRestartCommand();

}  // namespace platform
