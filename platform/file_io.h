// Whole-file reading and writing, and the platform's line end. Paths are UTF-8 texts; on Windows
// they cross the API as wide texts.
#pragma once

#include <cstdint>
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

// The most a whole-file read takes: a larger file is refused before anything is read, and a file
// that grows past it while being read (or claims no size, as some system files do) fails there.
inline constexpr std::uint64_t kWholeFileReadLimit = 256ull * 1024 * 1024;  // 256 MiB

// The path that `path` leads to, with every link on the way followed one at a time, as the system
// follows them, and checked: a link in a directory that every user may write and that has the sticky
// bit (such as /tmp) is followed only when it belongs to this process's user or to the directory's
// owner (the rule of Linux's protected_symlinks, kept whatever the system's setting); another
// user's link there throws std::system_error (`what` "path" (why)). Where the path leads nowhere
// (a name that does not exist, or that this process may not look at), the rest is given unresolved.
// Relative paths are taken from the current directory. Windows: the path as it is.
std::string ResolveLinks(const std::string& path, const char* what);

// The bytes of the file at `path`, links followed (ResolveLinks); nothing when nothing exists there (no such
// entry, an empty path, a link that leads nowhere, a directory component that is a file). Only a regular file
// is read: a directory, a pipe, a socket or a device (an endless one such as /dev/zero among them) is refused
// without reading from it, as is a file larger than kWholeFileReadLimit. Every failure throws
// std::system_error naming the path.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Replaces the content of the file at `path` with `bytes`, which the process must be allowed to
// write: a file it may not write is an error, and stays as it was.
//   - Normally the replace is whole: the bytes go to a new file in the same directory, are flushed
//     to the disk, and that file takes the target's place in one rename, so a reader sees the old
//     content or the new, never a mix, and a failure at any point (a full disk, a killed process)
//     leaves the old file whole. An existing target keeps its permissions and its owner; a new one
//     gets the usual permissions for a new file.
//   - Where that cannot be done — the directory takes no new file from this process, the new file
//     may not take the old one's place (a directory with the sticky bit), or the old file's owner
//     could not be kept — a writable target is written in place, as an opening for writing does:
//     emptied, then written and flushed. Only the all-or-nothing replace is lost.
//   - Links are followed (ResolveLinks, with its rule for another user's link in a shared sticky
//     directory), and the file they lead to written.
//   - A device (POSIX: a character or block device; Windows: NUL, CON, a port) is written as it is.
//     A pipe or a socket is refused.
// Throws std::system_error naming the path on failure, after removing the new file.
void ReplaceWholeFile(const std::string& path, std::string_view bytes);

}  // namespace platform
