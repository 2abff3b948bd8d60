// Folders that a program run as root trusts (the record's and the lock's places): not only the
// folder itself but every folder above it must be such that no other user can change what the
// path leads to. (POSIX; on Windows the folders' own security decides.)
#pragma once

#include <string>

namespace platform {

// Why a folder above `folder` lets another user change what `folder` names: "<above> is not owned by
// root", "<above> can be written by users other than root", or the system's reason. Empty when
// every folder above it is root's and either not writable by others or sticky (where others can
// rename nothing of root's). The path as given is walked (a link on it must be root's, in such a
// folder), and so is the path it leads to.
std::string UntrustedFolderAbove(const std::string& folder);

// Why programs cannot be run from `fd`'s file system ("... is on a file system mounted noexec");
// empty when they can.
std::string NoExecReason(int fd, const std::string& shown);

}  // namespace platform
