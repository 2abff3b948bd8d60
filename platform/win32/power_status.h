// The power state as Windows reports it, in the terms the flash uses.
#pragma once

#include <windows.h>

#include "platform/power.h"

namespace platform::win32 {

// GetSystemPowerStatus's ACLineStatus and BatteryFlag as a power state: AC online (1) is mains;
// AC offline (0) is battery, unless the system has no battery (flag 128), which makes no sense and
// counts as unknown; an AC state the system does not know (255) is unknown.
PowerState PowerStateOf(BYTE acLineStatus, BYTE batteryFlag);

}  // namespace platform::win32
