// File access for checking a signed package: files are opened without following links and without
// waiting on a pipe or device, must be regular files, and are read through the one descriptor that
// was checked. The copies that a check makes go into a fresh folder that only the caller can write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Why a file of the package cannot be taken: "missing", "not a regular file", "wrong size", or the
// system's reason.
struct FileRefusal {
    std::string reason;
    bool here = false;  // the copy could not be made (this computer's fault, not the file's)
};

// The whole of a small regular file (at most `limit` bytes).
std::optional<std::string> ReadSmallRegularFile(const std::filesystem::path& file, size_t limit,
                                                FileRefusal* refusal);

// Copies the regular file `source` of exactly `size` bytes to `target` (made new, 0700), handing
// each piece to `piece` as it is written: what is handed on is what the copy holds. False, with the
// reason, when the file is not a regular file, is missing, or does not hold `size` bytes. An empty
// `target`: the file is read and handed on, and copied nowhere.
bool CopyRegularFile(const std::filesystem::path& source, const std::filesystem::path& target, uint64_t size,
                     const std::function<void(const void*, size_t)>& piece, FileRefusal* refusal);

// A new folder (0700) in `parent`, which must be a real folder that only the caller (root: only
// root) can write, so that nobody else can change, rename or replace what is put in it.
std::optional<std::filesystem::path> MakePrivateFolder(const std::filesystem::path& parent, std::string* reason);

}  // namespace platform
