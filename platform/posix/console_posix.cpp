#include "platform/console.h"

namespace platform {

// A POSIX program always has its parent's standard streams.
void UseParentConsoleForMissingOutput() {}

}  // namespace platform
