// Where the machine's power comes from now, read before a firmware flash.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

struct PowerState {
    enum class Source {
        Mains,    // a mains (or USB) supply is online
        Battery,  // running on a discharging battery with no supply online
        Unknown,  // no battery, or a state that cannot be read; note says which
    };
    Source source = Source::Unknown;
    std::string note;  // Unknown: what was found, as a sentence part
};

// The power state of the machine. POSIX: the supplies under /sys/class/power_supply (or the
// folder that BRENLOW_POWER_SUPPLY_DIR names): a mains or USB supply online means mains power; a
// system battery discharging with no supply online means battery. Windows: GetSystemPowerStatus.
PowerState ReadPowerState();

#ifndef _WIN32
// The POSIX rule on a folder laid out like /sys/class/power_supply.
PowerState ReadPowerSupplies(const std::filesystem::path& root);
#endif

}  // namespace platform
