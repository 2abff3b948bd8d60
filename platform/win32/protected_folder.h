// The program's folder in %ProgramData% (the log file, the record of the last flash) and what the
// programs check before they trust it or a file in it: a place that only SYSTEM and the
// Administrators may change, made with its own security, never a reparse point.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace platform::win32 {

// The security of the program's folder and of its files: owned by the Administrators; SYSTEM and
// the Administrators may do anything, Users may read; nothing inherited from the folder above.
inline constexpr const wchar_t* kFolderSecurity = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
inline constexpr const wchar_t* kFileSecurity = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";

// A handle closed with the object (INVALID_HANDLE_VALUE: none).
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }
    // Gives the handle up without closing it.
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE handle_;
};

// A security descriptor made from its text form, freed with the object.
class Security {
public:
    explicit Security(const wchar_t* text);
    ~Security();
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;
    bool valid() const { return descriptor_ != nullptr; }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
    PACL dacl() const;

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// The system's text for an error, on one line, without its full stop.
std::string Describe(DWORD error);

// An elevated run: the Administrators group is enabled in this process's token (a filtered token
// of an administrator has it for denial only), or the process runs as the system.
bool RunsElevated();

// Whether `sid` is SYSTEM or the Administrators group. Under Wine a file keeps no owner of its
// own: it reads as owned by the Windows user (an administrator there) when it belongs to the Unix
// user running Wine, and by an anonymous SID when it belongs to another Unix user; there the
// Windows user stands for the Administrators (`fileOwner`: the owner of a file).
bool TrustedOwner(PSID sid, bool fileOwner);

// Whether this runs under Wine (whose files have their owners from Unix).
bool OwnersComeFromUnix();

// What is wrong with the opened folder or file as the program's own; empty when nothing is.
// `info` receives the file's information.
std::string WhatIsWrong(HANDLE handle, const std::string& shown, bool folder, BY_HANDLE_FILE_INFORMATION* info);

// Opens the program's folder `folder` (its parent made as it is when missing; the folder itself
// made with kFolderSecurity when `make`), held without sharing deletion so that nobody renames or
// replaces it while it is used, and checked (WhatIsWrong). With `make` (an elevated run): a folder
// of the Administrators made before its security was set gets it now; what another user put under
// the name (a folder of theirs, a link, a file) is moved aside to "<name>.untrusted-<time>"
// and the program's own folder made in its place. An invalid handle when it is missing (`problem`
// empty) or cannot be used (`problem` says why).
HANDLE OpenProgramFolder(const std::filesystem::path& folder, bool make, std::string& problem);

}  // namespace platform::win32
