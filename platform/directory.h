// Directory listing in the file system's own order, with each entry's type taken from the listing
// itself wherever it says enough: only a link (or an entry of unknown type) costs a look at what it
// leads to. Paths are UTF-8 texts; on Windows they cross the API as wide texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The separator that joins a directory's path and an entry's name.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

enum class PathKind { Missing, Directory, Other };

// What is at `path`, links followed. Missing when nothing is there: no such entry, a link that leads
// nowhere, or a directory component that is a file. Any other failure throws std::system_error naming
// the path.
PathKind KindOf(const std::string& path);

// One open directory, listed once from its start.
class Directory {
public:
    struct Entry {
        std::string name;
        bool isDirectory = false;  // a link to a directory counts as one
    };
    // Identity of a directory: device and inode on POSIX, volume serial and file index on Windows.
    struct Id {
        std::uint64_t volume = 0;
        std::uint64_t file = 0;
        bool operator==(const Id&) const = default;
    };

    // Opens the directory at `path`. Throws std::system_error naming the path when it cannot be
    // listed (missing, not a directory, no permission).
    explicit Directory(const std::string& path);
    // Opens the sub-directory `name` of `parent`; `path` is its full path, used in errors.
    Directory(const Directory& parent, std::string_view name, const std::string& path);
    ~Directory();
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // Fills `entry` with the next entry ("." and ".." left out); false at the end of the listing.
    // Throws std::system_error naming the directory when the listing fails.
    bool Next(Entry& entry);

    // The directory's identity, read when it was opened.
    Id id() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
