/*
 * Does nothing and reports success; the arguments are neither read nor changed.
 */
#include "platform/own_scope.h"

namespace platform {

bool MoveIntoOwnScope(const std::string&, const std::string&, std::string&) { return true; }

}  // namespace platform
