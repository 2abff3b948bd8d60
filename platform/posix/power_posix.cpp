#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/power.h"

namespace platform {

namespace {

// The first line of a supply's attribute file, without its line end; empty when unreadable. Only
// a regular file is read, and only its first bytes: a pipe or a device in the supply folder is
// never waited for.
std::string Attribute(const std::filesystem::path& supply, const char* name) {
    const int fd = open((supply / name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    char buffer[256];
    ssize_t n = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        while ((n = read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
        }
    }
    close(fd);
    if (n <= 0) return {};
    std::string line(buffer, static_cast<size_t>(n));
    line.resize(line.find('\n') == std::string::npos ? line.size() : line.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

}  // namespace

PowerState ReadPowerSupplies(const std::filesystem::path& root) {
    PowerState state;
    std::error_code ec;
    std::filesystem::directory_iterator it(root, ec);
    if (ec) {
        state.note = "the power state cannot be read (" + root.string() + ": " + ec.message() + ")";
        return state;
    }
    bool supplyOnline = false, supplyKnown = false, discharging = false, battery = false;
    for (const std::filesystem::directory_entry& entry : it) {
        const std::filesystem::path& supply = entry.path();
        const std::string type = Attribute(supply, "type");
        // Batteries of a mouse or a keyboard say nothing about the machine's power.
        if (Attribute(supply, "scope") == "Device") continue;
        if (type == "Mains" || type.starts_with("USB")) {
            const std::string online = Attribute(supply, "online");
            if (online.empty()) continue;
            supplyKnown = true;
            supplyOnline = supplyOnline || online != "0";
        } else if (type == "Battery" || type == "UPS") {
            // A UPS that discharges is running on its battery: the mains are gone.
            battery = true;
            discharging = discharging || Attribute(supply, "status") == "Discharging";
        }
    }
    if (supplyOnline) {
        state.source = PowerState::Source::Mains;
    } else if (discharging) {
        state.source = PowerState::Source::Battery;
    } else if (!battery) {
        state.note = "no battery found";
    } else {
        state.note = supplyKnown ? "no supply online and a battery that is not discharging"
                                 : "a battery that is not discharging and no supply that tells whether it is online";
    }
    return state;
}

PowerState ReadPowerState() {
    const char* chosen = std::getenv("BRENLOW_POWER_SUPPLY_DIR");
    return ReadPowerSupplies(chosen && *chosen ? chosen : "/sys/class/power_supply");
}

}  // namespace platform
