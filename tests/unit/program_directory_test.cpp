// Where the program lies: from the path it was started by, or from the search path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/program_directory.h"

namespace fs = std::filesystem;

// Checks how the program's directory is worked out from the name it was started by, the search
// path and the current directory. A name with a slash is taken against the current directory and
// tidied, without a search. A bare name is looked up entry by entry, which needs real files, so
// the second test builds a small tree and removes it at the end.
TEST(ProgramDirectory, FromTheStartPath) {
    struct Case {
        const char* argv0;
        const char* expected;
    };
    // "../other/./Brenlow" started in /home/user becomes /home/user/../other, which is
    // /home/other.
    const Case cases[] = {
        {"/opt/app/Brenlow", "/opt/app"},
        {"./Brenlow", "/home/user"},
        {"bin/Brenlow", "/home/user/bin"},
        {"../other/./Brenlow", "/home/other"},
        {"/opt//app/../tool/Brenlow", "/opt/tool"},
        {"/Brenlow", "/"},
        {"/opt/with blanks/Brenlow", "/opt/with blanks"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ProgramDirectory(c.argv0, "/usr/bin", "/home/user"), fs::path(c.expected)) << c.argv0;
    }
}

TEST(ProgramDirectory, ABareNameIsLookedUpOnTheSearchPath) {
    fs::path base = fs::temp_directory_path() / ("progdir-" + std::to_string(getpid()));
    fs::create_directories(base / "a");
    fs::create_directories(base / "b c");
    fs::create_directories(base / "plain");
    auto make = [](const fs::path& file, bool executable) {
        std::ofstream(file) << "#!/bin/sh\n";
        // Sets the mode outright, 0700 or 0600, so the process's umask has no say in it.
        fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    };
    make(base / "a" / "Brenlow", false);    // not executable: skipped
    make(base / "b c" / "Brenlow", true);
    make(base / "plain" / "Brenlow", true);

    const std::string a = (base / "a").string(), bc = (base / "b c").string(), plain = (base / "plain").string();
    // The missing directory and the file without execute permission are passed over, "b c"
    // matches, and "plain" loses because it comes later.
    EXPECT_EQ(platform::ProgramDirectory("Brenlow", "/nonexistent:" + a + ":" + bc + ":" + plain, "/"), base / "b c");
    // A relative entry is taken against the current directory, an empty one is the current directory.
    EXPECT_EQ(platform::ProgramDirectory("Brenlow", "plain", base), base / "plain");
    EXPECT_EQ(platform::ProgramDirectory("Brenlow", "/nonexistent::", base / "plain"), base / "plain");
    // Found nowhere: the current directory.
    EXPECT_EQ(platform::ProgramDirectory("Brenlow", "/nonexistent", "/home/user"), fs::path("/home/user"));
    // An empty name cannot be looked up and also gives the current directory.
    EXPECT_EQ(platform::ProgramDirectory("", "/usr/bin", "/home/user"), fs::path("/home/user"));
    fs::remove_all(base);
}
