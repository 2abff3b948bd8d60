// The lock that one firmware upgrade on the machine holds at a time, whoever runs it.
//
// POSIX: a lock file (flock) in a directory that only root can write, /run/upgrade-fw-info-tools
// (made 0755 by root when missing). The directory is not used when it is a link, is not owned by
// root or can be written by group or others; the file is opened without following links, must be
// a regular file and is made 0600, so no other user can open it, let alone hold it.
// BRENLOW_LOCK_DIR names another directory (tests); root applies the same checks to it, a caller
// that is not root uses it as given.
// Windows: a file in the program's folder in %ProgramData% (BRENLOW_LOCK_DIR for tests), which
// only SYSTEM and Administrators may add to, made for SYSTEM and Administrators alone and held open
// without sharing; only an elevated run takes it.
//
// The lock is held as long as its taker (the flash keeper, or a check) holds it: its handle is never
// inherited, so nothing a tool starts can keep the machine locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class MachineLock;

struct LockAttempt {
    enum class Outcome {
        Taken,     // lock holds the lock
        Held,      // another process holds it
        Unusable,  // the lock's place cannot be used; reason says why
    };
    Outcome outcome = Outcome::Unusable;
    std::unique_ptr<MachineLock> lock;
    std::string reason;  // Unusable: the place and the system's reason, as a sentence part
};

class MachineLock {
public:
    // Tries to take the lock called `name` (letters, digits and dashes) without waiting.
    static LockAttempt Take(const std::string& name);
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    // The descriptor (POSIX) or handle (Windows) whose life is the lock's.
    std::intptr_t Handle() const noexcept { return handle_; }

private:
    explicit MachineLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

}  // namespace platform
