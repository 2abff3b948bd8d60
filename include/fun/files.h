/// @file
/// File helpers: the resource walk and whole-file reading and writing of UTF-8 text.
///
/// Every helper takes its path as a Fun::FilePath: a UTF-8 text, a std::filesystem::path or a value.
///
/// Missing inputs give empty results without an error (a walk of a path at which nothing exists,
/// reading a missing file or no path, writing to no path). Every other failure of the file system
/// reaches the caller as Fun::FileError (a std::system_error) whose message names the path ("cannot
/// list \"...\": ..."); a text that is not valid UTF-8 is a Fun::Error naming the path. No failure
/// gives a partial result. Both are Fun::Failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fun/file_path.h"
#include "fun/resource_list.h"
#include "fun/value.h"

namespace Fun {

/// The platform's path separator, with which WalkAllResFiles joins names: '\\' on Windows, '/'
/// elsewhere.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

/// The folder the running program lies in, where a form finds the files it ships with: the
/// directory part of `argv0` (the program's first command-line argument), made absolute against the
/// current directory and normalised; links are not resolved. When argv0 has no directory part (the
/// program was found on the search path), the folder of the first PATH entry holding an executable
/// file of that name, else the current directory. On Windows the program's path comes from the
/// wide command line, so a folder of any name works. It raises no error.
std::filesystem::path ProgramDirectory(const char* argv0);

/// Entries whose names hold this text anywhere are left out of a walk: the directory in which the
/// compiler keeps its compiled module interfaces.
inline constexpr std::string_view kModuleCacheDirectory = "gcm.cache";

/// The entries under the directory `parentPath`, depth first: each entry's path is the directory's
/// path, the platform's separator ("/", "\" on Windows; added even when the path ends in one) and
/// its name, in the order the file system lists them (not sorted). Names holding ".git" or
/// kModuleCacheDirectory are left out, with whatever is under them.
///   - A directory (a link to one counts) is listed when there is no filter, and with `alldirs` its
///     contents follow it, before the parent's next entry. A directory that is already on the way
///     down (a link back to a directory above it) is listed but not entered again, so a cycle of
///     links ends.
///   - With the filter `extName`, only files whose extension equals it are listed. The extension is
///     the text after the name's last dot (none when there is no dot or only dots before it),
///     lower-cased (ASCII letters) and trimmed; the filter is lower-cased and trimmed too, nothing
///     else: an empty filter selects files without an extension, one beginning with a dot matches
///     nothing.
/// Nothing at `parentPath` gives an empty list; a parentPath that is not a directory, or any
/// sub-directory that cannot be listed, fails the whole walk.
/// The list keeps the names, not a text for each path (see ResourceList): its paths are read as
/// std::string, and it converts to a std::vector<std::string> where one is wanted.
ResourceList WalkAllResFiles(const FilePath& parentPath, bool alldirs = true, const Value& extName = {});

/// The most ReadFromFile (and the style reader) takes: 256 MiB.
inline constexpr unsigned long long kReadSizeLimit = 256ull * 1024 * 1024;

/// The whole text of the file at `filePath`, with CR LF and each lone CR turned into LF; a byte
/// order mark at the start stays (as U+FEFF). No path, or nothing at it, gives no value; an empty
/// file gives "". Bytes that are not UTF-8 are an error. Only a regular file is read (a link to one
/// is followed): a directory, a pipe, a socket or a device is an error without anything being read
/// from it, and so is a file larger than kReadSizeLimit.
Value ReadFromFile(const FilePath& filePath);

/// Writes `content` (no value: nothing) as the whole content of the file at `filePath`, each LF as
/// the platform's line end (CR LF on Windows), without a byte order mark, and returns true; no path
/// returns false. The caller must be allowed to write the file: a file it may not write (read-only
/// to it) is an error and stays as it was.
///   - Normally the file is replaced whole: the text goes to a new file beside it, reaches the disk,
///     and takes the old file's place in one rename, keeping the old file's permissions and owner. A
///     failure (no room, no permission, a missing directory) is an error, and the old file stays as
///     it was.
///   - A file the caller may write in a directory where it may not make or swap files (a directory
///     it may not write in, a sticky directory such as /tmp holding another user's file), or whose
///     owner could not be kept, is written in place: emptied, then written. Only the all-or-nothing
///     replace is lost: a failure halfway leaves a part of the text.
///   - A link is followed, and the file it leads to written. A link in a directory that every user
///     may write and that has the sticky bit (such as /tmp) is followed only when it belongs to the
///     caller's user or to the directory's owner; another user's link there is an error, so that a
///     program run as root cannot be led to overwrite a file of its choosing. This holds whether or
///     not the system enforces the rule itself.
///   - A device (/dev/null, NUL) is written as it is; a pipe or a socket is an error.
bool WriteToFile(const FilePath& filePath, const Value& content);

}  // namespace Fun
