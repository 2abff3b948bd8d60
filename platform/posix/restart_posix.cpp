/*
 * Gives the default restart command, program and argument as separate strings.
 */
#include "platform/restart.h"

namespace platform {

std::vector<std::string> DefaultRestartCommand() { return {"systemctl", "reboot"}; }

}  // namespace platform
