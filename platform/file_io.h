// Whole-file reading and writing, and the platform's line end. Paths are UTF-8 texts; on Windows
// they cross the API as wide texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What a text's LF becomes in a file written on this platform.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

// The bytes of the file at `path`, links followed; nothing when nothing exists there (no such entry,
// a link that leads nowhere, a directory component that is a file). Any other failure (a directory,
// no permission, a read error) throws std::system_error naming the path.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Replaces the content of the file at `path` with `bytes` so that a reader sees the old content or
// the new, never a mix, and a failure at any point (a full disk, a killed process) leaves the old
// file whole: the bytes go to a new file in the same directory, are flushed to the disk, and that
// file takes the target's place in one rename. An existing target keeps its permissions (and, where
// the process may, its owner); a new one gets the usual permissions for a new file. A link is
// followed: the file it leads to is replaced. Throws std::system_error naming the path on failure,
// after removing the new file.
void ReplaceWholeFile(const std::string& path, std::string_view bytes);

}  // namespace platform
