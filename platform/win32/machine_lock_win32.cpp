// The machine-wide upgrade lock on Windows: a file in the program's folder in %ProgramData% (the
// log file's, platform/win32/protected_folder.h), held open without sharing for as long as the
// lock is held. Only SYSTEM and the Administrators may add a file to that folder, and the lock file
// is made with a security descriptor for them alone (owned by the Administrators), so another
// user can neither make it first, nor open it (it is only ever opened for its data, which the
// sharing refuses while it is held), nor delete or replace it. A name of a kernel object would not
// do: any user may make a mutex or an event in the global namespace, and a file mapping's name
// shares that namespace with them.
//
// The lock lives as long as the handle, and no handle of it is ever inherited: it ends with the
// process that took it (the flash's keeper, a check), whatever the tool it started leaves behind.
#include <windows.h>
#include <aclapi.h>

#include <cstdlib>

#include "platform/log_file.h"
#include "platform/machine_lock.h"
#include "platform/win32/protected_folder.h"
#include "platform/win32/system_message.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

// SYSTEM and Administrators have every right, nobody else any; Administrators own the file.
constexpr const wchar_t* kLockSecurity = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

// The folder: BRENLOW_LOCK_DIR when set (tests), else the program's folder in %ProgramData%.
std::filesystem::path Directory() {
    const wchar_t* chosen = _wgetenv(L"BRENLOW_LOCK_DIR");
    if (chosen && *chosen) return std::filesystem::path(chosen).lexically_normal();
    return MachineLogFile().parent_path();
}

}  // namespace

LockAttempt MachineLock::Take(const std::string& name) {
    LockAttempt result;
    const std::filesystem::path directory = Directory();
    const std::filesystem::path path = directory / (win32::ToWide(name) + L".lock");
    const std::string place = win32::ToUtf8(path.wstring());
    auto unusable = [&](const std::string& why) {
        result.outcome = LockAttempt::Outcome::Unusable;
        result.reason = why;
        return std::move(result);
    };
    if (directory.empty()) return unusable("no place for the lock");
    if (!win32::RunsElevated()) {
        return unusable(place + ": it can only be taken by an administrator (run the program as administrator)");
    }
    win32::Security security(kLockSecurity);
    if (!security.valid()) return unusable("the lock's security descriptor: " + win32::SystemMessage(GetLastError()));
    std::string problem;
    // Held while the lock file is opened, so that its folder is not renamed or replaced meanwhile.
    win32::Handle folder(win32::OpenProgramFolder(directory, true, problem));
    if (!folder.valid()) return unusable(problem);
    // No sharing: a second taker, whoever it is, gets a sharing violation while this handle lives.
    // A reparse point is opened as itself and refused, never followed.
    win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC, 0,
                                   security.attributes(), OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            result.outcome = LockAttempt::Outcome::Held;
            return result;
        }
        if (error == ERROR_ACCESS_DENIED) {
            return unusable(place + ": it is closed to administrators, so it was not made by this program");
        }
        return unusable(place + ": " + win32::SystemMessage(error));
    }
    const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info{};
    if (std::string wrong = win32::WhatIsWrong(file.get(), place, false, &info); !wrong.empty()) return unusable(wrong);
    if (!made) {
        // Only the Administrators may have made it: it gets the lock's security again, whatever
        // an administrator's tool did to it since.
        SetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, security.dacl(), nullptr);
    }
    result.outcome = LockAttempt::Outcome::Taken;
    result.lock.reset(new MachineLock(reinterpret_cast<std::intptr_t>(file.release())));
    return result;
}

// The lock ends when its handle is closed (or this process ends).
MachineLock::~MachineLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

}  // namespace platform
