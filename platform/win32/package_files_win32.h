// What the package's file access on Windows (package_files_win32.cpp) shares with the kept copies
// (kept_copies_win32.cpp): how a file of the package is opened, and the folders the copies go in.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/package_files.h"

namespace platform::win32 {

// SYSTEM and the Administrators may do anything with a folder of copies and what it holds, nobody
// else anything; owned by the Administrators.
inline constexpr const wchar_t* kCopiesSecurity = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The path in its \\?\ form: taken as it is written, without DOS device names or trailing dots and
// spaces being interpreted.
std::wstring Literal(const std::filesystem::path& path);

// Opens a file of the package for reading, shared for reading only, without following a reparse
// point; a file on a disk that is not a folder. `size` receives its size. INVALID_HANDLE_VALUE,
// with the reason, otherwise.
HANDLE OpenRegular(const std::filesystem::path& file, uint64_t& size, FileRefusal* refusal);

// Opens `folder` to put copies in (or to be one): a real folder, not a reparse point, that nobody
// but SYSTEM and the Administrators may change (its owner, and no entry of its access list giving
// anyone else a right to add, delete, rename or re-secure). Held without sharing deletion: nobody
// renames or replaces it while the handle is open. INVALID_HANDLE_VALUE, with the reason, otherwise.
HANDLE OpenCopiesFolder(const std::filesystem::path& folder, std::string* reason);

}  // namespace platform::win32
