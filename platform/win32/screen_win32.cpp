#include <windows.h>

#include "platform/screen.h"

namespace platform {

ScreenSize PrimaryScreenSize(void*) { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

}  // namespace platform
