// File helpers: the resource walk and whole-file reading and writing of UTF-8 text.
//
// Missing inputs give empty results without an error (a walk of a path at which nothing exists,
// reading a missing file or no path, writing to no path). Every other failure of the file system
// reaches the caller as std::system_error whose message names the path ("cannot list \"...\": ...");
// a text that is not valid UTF-8 is a Fun::Error naming the path. No failure gives a partial result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"

namespace Fun {

// Entries whose names hold this text anywhere are left out of a walk: the directory in which the
// compiler keeps its compiled module interfaces.
inline constexpr std::string_view kModuleCacheDirectory = "gcm.cache";

// The entries under the directory `parentPath`, depth first: each entry's path is the directory's
// path, the platform's separator ("/", "\" on Windows; added even when the path ends in one) and
// its name, in the order the file system lists them (not sorted). Names holding ".git" or
// kModuleCacheDirectory are left out, with whatever is under them.
//   - A directory (a link to one counts) is listed when there is no filter, and with `alldirs` its
//     contents follow it, before the parent's next entry. A directory that is already on the way
//     down (a link back to a directory above it) is listed but not entered again, so a cycle of
//     links ends.
//   - With the filter `extName`, only files whose extension equals it are listed. The extension is
//     the text after the name's last dot (none when there is no dot or only dots before it),
//     lower-cased (ASCII letters) and trimmed; the filter is lower-cased and trimmed too, nothing
//     else: an empty filter selects files without an extension, one beginning with a dot matches
//     nothing.
// Nothing at `parentPath` gives an empty list; a parentPath that is not a directory, or any
// sub-directory that cannot be listed, fails the whole walk.
std::vector<std::string> WalkAllResFiles(const std::string& parentPath, bool alldirs = true,
                                         const Value& extName = {});

// The whole text of the file at `filePath`, with CR LF and each lone CR turned into LF; a byte
// order mark at the start stays (as U+FEFF). No path, or nothing at it, gives no value; an empty
// file gives "". Bytes that are not UTF-8 are an error.
Value ReadFromFile(const Value& filePath);

// Writes `content` (no value: nothing) as the whole content of the file at `filePath`, each LF as
// the platform's line end (CR LF on Windows), without a byte order mark, and returns true; no path
// returns false. The file is replaced whole: the text goes to a new file beside it, reaches the
// disk, and takes the old file's place in one rename, keeping the old file's permissions. A failure
// (no room, no permission, a missing directory) is an error, and the old file stays as it was.
// Writing into a directory the process may not write in fails even when the file itself could be.
bool WriteToFile(const Value& filePath, const Value& content);

}  // namespace Fun
