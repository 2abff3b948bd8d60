#include "platform/reboot_required.h"

namespace platform {

// Windows has no such convention: deployment engines read the exit code (3010).
std::filesystem::path RebootRequiredFolder() { return {}; }

bool MarkRebootRequired(std::string_view, std::string*) { return true; }

}  // namespace platform
