#include "platform/program_directory.h"

#include <cstdlib>
#include <system_error>

#include "platform/process_identity.h"

#ifdef _WIN32
#include "platform/win32/wide_text.h"
#else
#include <unistd.h>
#endif

namespace platform {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

fs::path PathFromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

bool IsExecutableFile(const fs::path& candidate) {
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) return false;
#ifdef _WIN32
    return true;
#else
    return access(candidate.c_str(), X_OK) == 0;
#endif
}

fs::path Normalised(const fs::path& directory, const fs::path& currentDirectory) {
    fs::path absolute = directory.is_absolute() ? directory : currentDirectory / directory;
    fs::path normal = absolute.lexically_normal();
    // "/a/b/" -> "/a/b", but the root itself stays "/".
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

fs::path ProgramDirectory(const std::string& argv0, const std::string& searchPath,
                          const fs::path& currentDirectory) {
    fs::path program = PathFromUtf8(argv0);
    if (program.has_parent_path()) return Normalised(program.parent_path(), currentDirectory);
    if (!argv0.empty()) {
#ifdef _WIN32
        // The Windows command interpreter looks in the current directory before PATH.
        if (IsExecutableFile(currentDirectory / program) ||
            (!program.has_extension() && IsExecutableFile(currentDirectory / PathFromUtf8(argv0 + ".exe")))) {
            return Normalised(fs::path("."), currentDirectory);
        }
#endif
        size_t start = 0;
        while (start <= searchPath.size()) {
            size_t end = searchPath.find(kListSeparator, start);
            if (end == std::string::npos) end = searchPath.size();
            // An empty entry stands for the current directory.
            fs::path entry = PathFromUtf8(end > start ? searchPath.substr(start, end - start) : ".");
            fs::path directory = entry.is_absolute() ? entry : currentDirectory / entry;
            if (IsExecutableFile(directory / program)) return Normalised(entry, currentDirectory);
#ifdef _WIN32
            if (!program.has_extension() && IsExecutableFile(directory / PathFromUtf8(argv0 + ".exe"))) {
                return Normalised(entry, currentDirectory);
            }
#endif
            start = end + 1;
        }
    }
    return Normalised(fs::path("."), currentDirectory);
}

#ifdef _WIN32
namespace {
std::string Utf8(const wchar_t* wide) { return wide ? win32::ToUtf8(wide) : std::string(); }
}  // namespace

// On Windows the narrow argv is in the ANSI code page and may have lost letters; the wide command
// line has them all.
fs::path ThisProgramDirectory(const char*, bool) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string argv0 = (arguments != nullptr && count > 0) ? Utf8(arguments[0]) : std::string();
    if (arguments != nullptr) LocalFree(arguments);
    std::error_code ec;
    return ProgramDirectory(argv0, Utf8(_wgetenv(L"PATH")), fs::current_path(ec));
}

std::string ThisProgramArgument(int, char**, int index) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string argument = (arguments != nullptr && index < count) ? Utf8(arguments[index]) : std::string();
    if (arguments != nullptr) LocalFree(arguments);
    return argument;
}
#else
std::string ThisProgramArgument(int argc, char** argv, int index) {
    return index < argc && argv[index] ? std::string(argv[index]) : std::string();
}

fs::path ThisProgramDirectory(const char* argv0, bool realFolder) {
    // The folder of the program file itself, links resolved: a link to the program (in PATH, say)
    // finds the real folder, and only that folder is ever trusted.
    if (realFolder) {
        if (const fs::path real = ThisExecutableRealPath(); !real.empty()) return real.parent_path();
    }
    const char* path = std::getenv("PATH");
    std::error_code ec;
    return ProgramDirectory(argv0 ? argv0 : "", path ? path : "", fs::current_path(ec));
}
#endif

}  // namespace platform
