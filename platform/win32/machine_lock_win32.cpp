// The machine-wide upgrade lock on Windows: a mutex in the global namespace, made with a security
// descriptor that gives SYSTEM and Administrators alone access and Administrators the ownership.
// Anybody may make an object of that name first; one owned by anybody else was planted there and
// is not trusted: the place is then unusable, never "held".
//
// The lock is the object's existence, not the mutex's ownership (which would pass on as soon as
// its owner thread ended): the object lives as long as a handle to it is open anywhere, so a tool
// that inherited the handle keeps the machine locked until it exits, whatever became of the
// program that started it. (A private namespace bounded by the Administrators group would keep
// others from making the object at all, but it cannot be opened any more once the handle of the
// process that made it is closed, so it would not outlive a starter that was killed.)
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/machine_lock.h"
#include "platform/win32/system_message.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

// SYSTEM and Administrators have every right, nobody else any; Administrators own the object.
constexpr const wchar_t* kLockSecurity = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";

struct Attempt {
    LockAttempt::Outcome outcome = LockAttempt::Outcome::Unusable;
    HANDLE handle = nullptr;  // Taken: the lock's handle
    std::string reason;
};

Attempt Unusable(const std::string& place, const std::string& why) {
    return {LockAttempt::Outcome::Unusable, nullptr, place + ": " + why};
}

bool WellKnown(WELL_KNOWN_SID_TYPE type, BYTE (&sid)[SECURITY_MAX_SID_SIZE]) {
    DWORD size = sizeof sid;
    return CreateWellKnownSid(type, nullptr, sid, &size) != FALSE;
}

bool RunsAsAdministrator() {
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    BOOL member = FALSE;
    return WellKnown(WinBuiltinAdministratorsSid, administrators) &&
           CheckTokenMembership(nullptr, administrators, &member) && member;
}

// The account's name (DOMAIN\name), else its SID as text.
std::string AccountText(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        std::wstring account = domainSize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
        return win32::ToUtf8(account);
    }
    wchar_t* text = nullptr;
    std::string result = "an unknown account";
    if (ConvertSidToStringSidW(sid, &text)) {
        result = win32::ToUtf8(text);
        LocalFree(text);
    }
    return result;
}

// Whether the object's owner is SYSTEM or the Administrators group; `owner` says who it is.
bool OwnedBySystemOrAdministrators(HANDLE object, std::string& owner) {
    PSID sid = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD read = GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr,
                                 nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        owner = "an owner that cannot be read: " + win32::SystemMessage(read);
        return false;
    }
    bool trusted = false;
    if (sid == nullptr) {
        owner = "no owner";
    } else {
        trusted = IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
        owner = AccountText(sid);
    }
    LocalFree(descriptor);
    return trusted;
}

// The mutex in the global namespace, trusted only when SYSTEM or Administrators own it.
Attempt TakeMutex(const std::wstring& name, SECURITY_ATTRIBUTES& security) {
    const std::wstring global = L"Global\\" + name;
    const std::string place = win32::ToUtf8(global);
    SetLastError(ERROR_SUCCESS);
    HANDLE mutex = CreateMutexW(&security, FALSE, global.c_str());
    DWORD error = GetLastError();
    if (mutex && error != ERROR_ALREADY_EXISTS) return {LockAttempt::Outcome::Taken, mutex, {}};
    if (mutex) {
        std::string owner;
        bool trusted = OwnedBySystemOrAdministrators(mutex, owner);
        CloseHandle(mutex);  // not kept: it would keep the lock alive
        if (trusted) return {LockAttempt::Outcome::Held, nullptr, {}};
        return Unusable(place, "made by another user (owner: " + owner + "), so it is not trusted");
    }
    switch (error) {
        case ERROR_ACCESS_DENIED:
            // The lock of an upgrade lets every administrator in: this one was made by somebody else.
            return Unusable(place, RunsAsAdministrator()
                                       ? "made by another user and closed to administrators, so it is not trusted"
                                       : "it can only be opened by an administrator (run the program as administrator)");
        case ERROR_INVALID_OWNER:
            return Unusable(place, "it can only be made by an administrator (run the program as administrator)");
        case ERROR_INVALID_HANDLE:
            return Unusable(place, "the name is taken by an object of another kind, so it is not trusted");
        default:
            return Unusable(place, win32::SystemMessage(error));
    }
}

}  // namespace

LockAttempt MachineLock::Take(const std::string& name) {
    LockAttempt result;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockSecurity, SDDL_REVISION_1, &descriptor, nullptr)) {
        result.reason = "the lock's security descriptor: " + win32::SystemMessage(GetLastError());
        return result;
    }
    // Not inheritable: the process runner hands it to the tool alone.
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    const Attempt attempt = TakeMutex(win32::ToWide(name), security);
    LocalFree(descriptor);
    result.outcome = attempt.outcome;
    result.reason = attempt.reason;
    if (attempt.outcome == LockAttempt::Outcome::Taken) {
        result.lock.reset(new MachineLock(reinterpret_cast<std::intptr_t>(attempt.handle)));
    }
    return result;
}

// The object goes once no process has a handle to it.
MachineLock::~MachineLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

}  // namespace platform
