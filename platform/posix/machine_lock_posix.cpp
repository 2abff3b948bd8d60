#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "platform/machine_lock.h"

namespace platform {

namespace {
std::filesystem::path LockDirectory() {
    if (const char* chosen = std::getenv("BRENLOW_LOCK_DIR"); chosen && *chosen) return chosen;
    if (access("/run/lock", W_OK) == 0) return "/run/lock";
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec);
}
}  // namespace

std::unique_ptr<MachineLock> MachineLock::TryTake(const std::string& name) {
    const std::filesystem::path file = LockDirectory() / (name + ".lock");
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);  // made by another user
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<MachineLock>(new MachineLock(reinterpret_cast<void*>(static_cast<intptr_t>(fd))));
}

MachineLock::~MachineLock() { close(static_cast<int>(reinterpret_cast<intptr_t>(handle_))); }

}  // namespace platform
