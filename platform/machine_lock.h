// A lock that one process on the machine holds at a time, whoever runs it: a lock file on POSIX
// (in /run/lock, else the temporary directory; BRENLOW_LOCK_DIR chooses another directory), a
// named mutex in the global namespace on Windows. The system releases it when the holder ends,
// however it ends.
#pragma once

#include <memory>
#include <string>

namespace platform {

class MachineLock {
public:
    // Takes the lock called `name` (letters, digits and dashes) when no other process holds it;
    // null when one does.
    static std::unique_ptr<MachineLock> TryTake(const std::string& name);
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

private:
    explicit MachineLock(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace platform
