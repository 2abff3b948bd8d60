// A completed flash that awaits its restart, told where Linux administrators and their tools
// already look: the file /run/reboot-required (its presence is the message; login banners,
// unattended upgrades and fleet tools read it) and /run/reboot-required.pkgs (one package name a
// line: which products ask for the restart). /run is emptied at every boot, so the mark lasts
// exactly as long as the wait for the restart.
//
// BRENLOW_REBOOT_REQUIRED_DIR names another folder for both files; when it is unset and
// BRENLOW_STATE_DIR or BRENLOW_LOCK_DIR is set, the state folder is used (the tests: no test ever
// touches the machine's own /run). Windows keeps the pending restart in the record alone (its
// deployment engines read exit code 3010).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* kRebootRequiredName = "reboot-required";
inline constexpr const char* kRebootRequiredPackagesName = "reboot-required.pkgs";

// The folder of the two files (empty on Windows).
std::filesystem::path RebootRequiredFolder();

// Makes reboot-required (when missing) and adds `package` as a line of reboot-required.pkgs (when
// it is not one already). Files that are links, anything but regular files, another user's files
// or files with a second name (a hard link) are not written.
// False, with `problem`, when it could not be done.
bool MarkRebootRequired(std::string_view package, std::string* problem = nullptr);

}  // namespace platform
