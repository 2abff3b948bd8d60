// Keeping the machine from sleeping, hibernating, shutting down and logging off while a firmware
// flash runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class SleepInhibitor {
public:
    // Takes the inhibitor for `who` (the product) with the reason `why`. Linux: a logind inhibitor
    // in block mode for shutdown, sleep, idle and the power, suspend, hibernate and lid keys, over
    // the system bus (DBUS_SYSTEM_BUS_ADDRESS chooses another). Windows: the thread's execution
    // state keeps the system awake. Null when none could be taken; `note` then says why.
    static std::unique_ptr<SleepInhibitor> Take(const std::string& who, const std::string& why, std::string& note);
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // The descriptor whose life is the inhibitor's (POSIX), -1 where there is none. It is never
    // inherited: the inhibitor ends with its taker (the flash keeper).
    std::intptr_t Handle() const noexcept { return handle_; }

private:
    explicit SleepInhibitor(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

}  // namespace platform
