// Where the program lies on disk: the directory of the path it was started by.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The directory part of argv0, made absolute against `currentDirectory` and normalised (links
// are not resolved). When argv0 has no directory part (the program was found on the search path),
// the directory of the first entry of `searchPath` that holds an executable file of that name;
// when none does, the current directory. On Windows the current directory is looked in first, as
// its command interpreter does.
std::filesystem::path ProgramDirectory(const std::string& argv0, const std::string& searchPath,
                                       const std::filesystem::path& currentDirectory);

// The folder of this process's program: ProgramDirectory from its command line, PATH and the
// current directory (links not resolved; Windows: from the wide command line). With `realFolder`
// on POSIX, the folder of the program file's real path instead (every link resolved, so that a link
// in PATH finds the real folder), when that can be told.
std::filesystem::path ThisProgramDirectory(const char* argv0, bool realFolder = false);

// Argument `index` of this process's command line as UTF-8 (Windows, from the wide command line,
// which keeps every letter) or as its bytes (POSIX: argv[index]); empty when there is none.
std::string ThisProgramArgument(int argc, char** argv, int index);

}  // namespace platform
