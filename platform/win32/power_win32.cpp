/*
 * Asks Windows for the power status and sorts it into mains, battery or neither; when neither is
 * certain, only the note is set, saying why.
 */
#include "platform/win32/power_status.h"
#include "platform/win32/system_message.h"

namespace platform {

namespace win32 {

PowerState PowerStateOf(BYTE acLineStatus, BYTE batteryFlag) {
    constexpr BYTE kNoSystemBattery = 128;
    PowerState state;
    // Mains wins whatever the battery flag says, so 1 with flag 128 is mains without a note.
    if (acLineStatus == 1) {
        state.source = PowerState::Source::Mains;
    } else if (acLineStatus == 0 && batteryFlag != kNoSystemBattery) {
        // Only exactly 128 rules a battery out: 0 with flag 255 still lands here.
        state.source = PowerState::Source::Battery;
    } else if (acLineStatus == 0) {
        state.note = "the system reports no AC power and no battery";
    } else if (batteryFlag == kNoSystemBattery) {
        state.note = "no battery found and the AC power state is not known";
    } else {
        state.note = "the AC power state is not known";
    }
    return state;
}

}  // namespace win32

PowerState ReadPowerState() {
    SYSTEM_POWER_STATUS status{};
    if (!GetSystemPowerStatus(&status)) {
        PowerState state;
        state.note = "the power state cannot be read (" + win32::SystemMessage(GetLastError()) + ")";
        return state;
    }
    return win32::PowerStateOf(status.ACLineStatus, status.BatteryFlag);
}

}  // namespace platform
