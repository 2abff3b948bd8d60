// Copies of a package's files kept from one run to the next, in a folder inside the state folder
// that only the caller can write. Each copy is named by its SHA-256 and comes with the stamp it had
// when it was made (size, device, inode, modification time), kept beside it in the same folder: a
// copy whose stamp has changed since (changed by root's hand, replaced, truncated) is not the one
// that was checked. (POSIX: owned by the caller, mode 0700; Windows: owned by the Administrators or
// SYSTEM, with a security descriptor for SYSTEM and the Administrators alone.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/package_files.h"

namespace platform {

// What a file was, cheaply: what changes when its bytes are written or the file is replaced.
struct FileStamp {
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

// The folder `name` in `parent` for kept copies: made (0700; Windows: SYSTEM's and the
// Administrators' alone) when missing; it must be a real folder of the caller's that nobody else
// may write, in such a folder. Nothing, with the reason, when it cannot be used.
std::optional<std::filesystem::path> KeptCopiesFolder(const std::filesystem::path& parent, const std::string& name,
                                                      std::string* reason);

// The stamp of `file` when it is a regular file (not a link, a pipe or a device) of the caller's
// (Windows: owned by the Administrators or SYSTEM, a file on a disk, not a reparse point); nothing
// otherwise (also when it is missing). Windows: the device is the volume's serial number, the
// inode the file index, the modification time the last write time.
std::optional<FileStamp> OwnFileStamp(const std::filesystem::path& file);

// Whether `file` is a regular file of exactly `size` bytes, found without following a link and
// without reading it; the reason as for CopyRegularFile otherwise.
bool RegularFileOfSize(const std::filesystem::path& file, uint64_t size, FileRefusal* refusal);

// Replaces the small file `file` with `text` whole: a new file of the caller's (0600; Windows: with
// the folder's security) beside it, renamed over it. False when it could not be written.
bool ReplaceSmallFile(const std::filesystem::path& file, std::string_view text);

// Gives the kept copy `kept` the new name `target` (a second link to the same file), or, where the
// file system cannot, copies it there (0700; Windows: with the folder's security).
bool LinkKeptCopy(const std::filesystem::path& kept, const std::filesystem::path& target, FileRefusal* refusal);

}  // namespace platform
