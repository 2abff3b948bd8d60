// The resource walk and whole-file reading and writing against the real file system: listing
// order as the file system gives it, the skip rules, links and cycles, failures that must fail the
// whole operation, and a write that fails halfway leaving the old file whole.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/files.h"

namespace fs = std::filesystem;
using Fun::Value;
using Fun::WalkAllResFiles;
using Paths = std::vector<std::string>;

namespace {

class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fun-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Open to every user, so that a child without root's power can walk it.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        fs::remove_all(root_, ignored);
    }

    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    void Dir(const std::string& relative) { fs::create_directories(Path(relative)); }
    void File(const std::string& relative, const std::string& bytes = "x") {
        std::ofstream(Path(relative), std::ios::binary) << bytes;
    }
    std::string Bytes(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // The names of a directory in the order the file system lists them.
    std::vector<std::string> Listing(const std::string& relative) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path(relative))) names.push_back(entry.path().filename());
        return names;
    }

    // The walk's rules written out over the real listing order: every entry of `relative` that
    // `skip` keeps, depth first, each directory before its contents.
    void ExpectedWalk(const std::string& relative, const std::function<bool(const std::string&)>& skip,
                      Paths& out) const {
        for (const auto& entry : fs::directory_iterator(Path(relative))) {
            std::string name = entry.path().filename();
            if (skip(name)) continue;
            std::string child = relative.empty() ? name : relative + "/" + name;
            out.push_back(Path(child));
            if (entry.is_directory()) ExpectedWalk(child, skip, out);
        }
    }

    std::string root_;
};

// Runs fn in a child process and gives its exit code. `unprivileged`: as the user nobody when the
// tests run as root, so that permissions hold. `fileSizeLimit` (bytes, when not negative): a write
// past it fails with EFBIG.
int InChild(const std::function<int()>& fn, bool unprivileged, long fileSizeLimit = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        if (unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
        }
        if (fileSizeLimit >= 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(91);
        }
        int code = 92;
        try {
            code = fn();
        } catch (...) {
            code = 93;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when fn throws a std::system_error whose message names `path`; 1 when it throws nothing, 2 when
// the message lacks the path.
int FailsNaming(const std::function<void()>& fn, const std::string& path) {
    try {
        fn();
    } catch (const std::system_error& e) {
        return std::string(e.what()).find(path) != std::string::npos ? 0 : 2;
    }
    return 1;
}

// --- the walk -------------------------------------------------------------------------------------

using Walk = TempTree;

TEST_F(Walk, TheExampleTreeInTheFileSystemsOwnOrder) {
    Dir("img");
    File("img/a.PNG");
    File("img/b.txt");
    Dir(".git/objects");
    File(".git/HEAD");
    File("c.png");
    File(".gitignore");

    // What each top-level entry contributes, put together in the order the file system lists them.
    auto inOrder = [&](const std::set<std::string>& wantedInImg, bool listImg, bool enterImg,
                       const std::set<std::string>& wantedTop) {
        Paths out;
        for (const std::string& name : Listing("")) {
            if (name == "img") {
                if (listImg) out.push_back(Path("img"));
                if (!enterImg) continue;
                for (const std::string& inner : Listing("img")) {
                    if (wantedInImg.count(inner)) out.push_back(Path("img/" + inner));
                }
            } else if (wantedTop.count(name)) {
                out.push_back(Path(name));
            }
        }
        return out;
    };
    EXPECT_EQ(WalkAllResFiles(root_, true, "png"), inOrder({"a.PNG"}, false, true, {"c.png"}));
    EXPECT_EQ(WalkAllResFiles(root_), inOrder({"a.PNG", "b.txt"}, true, true, {"c.png"}));
    EXPECT_EQ(WalkAllResFiles(root_, false), inOrder({}, true, false, {"c.png"}));
    EXPECT_EQ(WalkAllResFiles(root_, false, "png"), inOrder({}, false, false, {"c.png"}));
}

TEST_F(Walk, ExtensionFilter) {
    for (const char* name : {"a.PNG", "c.png", "x.Png", "spaced.png ", "b.txt", "notes", ".profile", "dots.",
                             "archive.tar.GZ", "..hidden"}) {
        File(name);
    }
    Dir("folder.png");
    struct Case {
        Value filter;
        std::set<std::string> names;
    };
    const std::set<std::string> pngs = {"a.PNG", "c.png", "x.Png", "spaced.png "};
    for (const Case& c : {
             Case{"png", pngs},
             Case{" PNG\t", pngs},
             Case{".png", {}},
             Case{"*.png", {}},
             Case{"", {"notes", ".profile", "dots.", "..hidden"}},
             Case{"   ", {"notes", ".profile", "dots.", "..hidden"}},
             Case{"gz", {"archive.tar.GZ"}},
             Case{"tar.gz", {}},
             Case{"hidden", {}},
         }) {
        SCOPED_TRACE("filter \"" + Fun::ToText(c.filter) + "\"");
        Paths expected;
        for (const std::string& name : Listing("")) {
            if (c.names.count(name)) expected.push_back(Path(name));
        }
        EXPECT_EQ(WalkAllResFiles(root_, true, c.filter), expected);
    }
}

TEST_F(Walk, DepthFirstOverAGeneratedTreeWithTheSkipRules) {
    for (int a = 0; a < 4; ++a) {
        std::string top = "d" + std::to_string(a);
        Dir(top);
        for (int b = 0; b < 3; ++b) {
            std::string mid = top + "/e" + std::to_string(b);
            Dir(mid + "/f");
            File(mid + "/f/leaf.png");
            for (int c = 0; c < 5; ++c) File(mid + "/file" + std::to_string(c) + ".txt");
        }
        File(top + "/x.gitkeep");
        Dir(top + "/gcm.cache/inner");
        File(top + "/gcm.cache/inner/m.gcm");
        File(top + "/old.gcm.cache");
    }
    Dir("sub/.git/refs");
    Paths expected;
    auto skip = [](const std::string& name) {
        return name.find(".git") != std::string::npos || name.find("gcm.cache") != std::string::npos;
    };
    ExpectedWalk("", skip, expected);
    Paths got = WalkAllResFiles(root_);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.size(), 4u * (1 + 3 * (1 + 1 + 1 + 5)) + 1);
    // Every listed path names what it lists: the separator is the platform's.
    for (const std::string& path : got) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(Walk, TheSeparatorIsAddedEvenAfterOne) {
    File("a.txt");
    EXPECT_EQ(WalkAllResFiles(root_ + "/"), Paths{root_ + "//a.txt"});
}

TEST_F(Walk, LinksAreFollowedAndACycleEnds) {
    Dir("a/inner");
    File("a/inner/deep.png");
    Dir("b");
    File("b/c.png");
    fs::create_directory_symlink("..", Path("a/up"));        // back to the walked directory
    fs::create_directory_symlink(".", Path("a/inner/self"));  // to itself
    fs::create_directory_symlink("../b", Path("a/to-b"));    // a sibling: no cycle, entered
    fs::create_symlink("../b/c.png", Path("a/file-link.png"));
    fs::create_symlink("nowhere.png", Path("a/dangling.png"));

    Paths got = WalkAllResFiles(root_, true, "png");
    std::multiset<std::string> files(got.begin(), got.end());
    EXPECT_EQ(files, (std::multiset<std::string>{Path("a/inner/deep.png"), Path("b/c.png"), Path("a/to-b/c.png"),
                                                  Path("a/file-link.png"), Path("a/dangling.png")}));

    Paths all = WalkAllResFiles(root_);
    std::set<std::string> listed(all.begin(), all.end());
    EXPECT_EQ(listed.size(), all.size());
    // The links back up are listed as directories but not entered.
    EXPECT_TRUE(listed.count(Path("a/up")));
    EXPECT_TRUE(listed.count(Path("a/inner/self")));
    EXPECT_FALSE(listed.count(Path("a/up/b")));
    EXPECT_FALSE(listed.count(Path("a/inner/self/deep.png")));
    EXPECT_EQ(all.size(), 11u);
}

TEST_F(Walk, MissingParentsGiveNothingAndAFileFailsTheWalk) {
    File("plain.png");
    fs::create_symlink("gone", Path("dangling"));
    EXPECT_EQ(WalkAllResFiles(Path("missing")), Paths{});
    EXPECT_EQ(WalkAllResFiles(Path("plain.png/below")), Paths{});
    EXPECT_EQ(WalkAllResFiles(Path("dangling")), Paths{});
    EXPECT_EQ(FailsNaming([&] { WalkAllResFiles(Path("plain.png")); }, Path("plain.png")), 0);
    Dir("empty");
    EXPECT_EQ(WalkAllResFiles(Path("empty")), Paths{});
}

TEST_F(Walk, AnUnreadableSubDirectoryFailsTheWholeWalk) {
    Dir("open/shut");
    File("open/a.png");
    File("open/shut/b.png");
    fs::permissions(Path("open"), fs::perms::all);
    fs::permissions(Path("open/shut"), fs::perms::none);
    const std::string shut = Path("open/shut");
    EXPECT_EQ(InChild([&] { return FailsNaming([&] { WalkAllResFiles(root_); }, shut); }, true), 0);
    // Not entering it, the walk lists it and succeeds.
    EXPECT_EQ(InChild([&] { return WalkAllResFiles(Path("open"), false).size() == 2 ? 0 : 1; }, true), 0);
}

// --- reading and writing ----------------------------------------------------------------------------

using TextFiles = TempTree;

TEST_F(TextFiles, ReadingTurnsLineEndsToLfAndKeepsTheByteOrderMark) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    for (const Case& c : {
             Case{"", ""},
             Case{"one line", "one line"},
             Case{"a\r\nb\rc\nd", "a\nb\nc\nd"},
             Case{"\r\r\n\n\r", "\n\n\n\n"},
             Case{"\xEF\xBB\xBFstyle\r\n", "\xEF\xBB\xBFstyle\n"},
             Case{std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
             Case{"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
         }) {
        File("t.txt", c.bytes);
        EXPECT_EQ(Fun::ReadFromFile(Path("t.txt")), Value(c.text)) << c.bytes;
    }
}

TEST_F(TextFiles, InvalidUtf8IsAnErrorNamingThePath) {
    for (const char* bytes : {"ok\n\xFF", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "cut \xE2\x82",
                                     "\x80", "\xC3(", "\xF8\x88\x80\x80\x80"}) {
        File("bad.txt", bytes);
        try {
            Fun::ReadFromFile(Path("bad.txt"));
            ADD_FAILURE() << "no error for " << bytes;
        } catch (const Fun::Error& e) {
            EXPECT_NE(std::string(e.what()).find(Path("bad.txt")), std::string::npos) << e.what();
        }
    }
}

TEST_F(TextFiles, MissingInputsGiveNoValue) {
    EXPECT_TRUE(Fun::ReadFromFile(Value()).isNone());
    EXPECT_TRUE(Fun::ReadFromFile(Path("missing.txt")).isNone());
    EXPECT_FALSE(Fun::WriteToFile(Value(), "text"));
    Dir("folder");
    EXPECT_EQ(FailsNaming([&] { Fun::ReadFromFile(Path("folder")); }, Path("folder")), 0);
}

TEST_F(TextFiles, WritingCreatesReplacesAndEmpties) {
    EXPECT_TRUE(Fun::WriteToFile(Path("new.txt"), Value()));
    EXPECT_TRUE(fs::exists(Path("new.txt")));
    EXPECT_EQ(Bytes("new.txt"), "");

    EXPECT_TRUE(Fun::WriteToFile(Path("new.txt"), "line 1\nline 2\n"));
    EXPECT_EQ(Bytes("new.txt"), "line 1\nline 2\n");  // LF is this platform's line end
    EXPECT_TRUE(Fun::WriteToFile(Path("new.txt"), "\xEF\xBB\xBFkept"));
    EXPECT_EQ(Bytes("new.txt"), "\xEF\xBB\xBFkept");  // a BOM in the text is written, none added
    EXPECT_EQ(Fun::ReadFromFile(Path("new.txt")), Value("\xEF\xBB\xBFkept"));
    EXPECT_TRUE(Fun::WriteToFile(Path("new.txt"), Value()));
    EXPECT_EQ(Bytes("new.txt"), "");
    EXPECT_TRUE(Fun::WriteToFile(Path("new.txt"), 42));
    EXPECT_EQ(Bytes("new.txt"), "42");
    // No temporary file stays behind.
    EXPECT_EQ(Listing(""), std::vector<std::string>{"new.txt"});
}

TEST_F(TextFiles, WritingKeepsPermissionsAndFollowsLinks) {
    File("kept.txt", "old");
    fs::permissions(Path("kept.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(Fun::WriteToFile(Path("kept.txt"), "new"));
    EXPECT_EQ(fs::status(Path("kept.txt")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    mode_t mask = umask(022);
    ASSERT_TRUE(Fun::WriteToFile(Path("fresh.txt"), "x"));
    umask(mask);
    EXPECT_EQ(fs::status(Path("fresh.txt")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    fs::create_symlink("kept.txt", Path("link.txt"));
    ASSERT_TRUE(Fun::WriteToFile(Path("link.txt"), "through the link"));
    EXPECT_TRUE(fs::is_symlink(Path("link.txt")));
    EXPECT_EQ(Bytes("kept.txt"), "through the link");
}

TEST_F(TextFiles, WhatIsNoFileIsWrittenAsItIs) {
    // A pipe (like a device) cannot be replaced by a file: it gets the text and stays a pipe.
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream in(Path("pipe"), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        received = all.str();
    });
    EXPECT_TRUE(Fun::WriteToFile(Path("pipe"), "through the pipe"));
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(Path("pipe")));
}

TEST_F(TextFiles, FailedWritesAreErrorsAndLeaveTheOldFileWhole) {
    File("plain", "a file");
    EXPECT_EQ(FailsNaming([&] { Fun::WriteToFile(Path("missing/x.txt"), "x"); }, Path("missing/x.txt")), 0);
    EXPECT_EQ(FailsNaming([&] { Fun::WriteToFile(Path("plain/x.txt"), "x"); }, Path("plain/x.txt")), 0);
    Dir("folder");
    EXPECT_EQ(FailsNaming([&] { Fun::WriteToFile(Path("folder"), "x"); }, Path("folder")), 0);

    File("old.txt", "old content");
    EXPECT_THROW(Fun::WriteToFile(Path("old.txt"), "bad \xFF byte"), Fun::Error);
    EXPECT_EQ(Bytes("old.txt"), "old content");

    // A directory the writer may not write in.
    Dir("locked");
    File("locked/old.txt", "old content");
    fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    fs::permissions(Path("locked/old.txt"), fs::perms::all);
    const std::string locked = Path("locked/old.txt");
    EXPECT_EQ(InChild([&] { return FailsNaming([&] { Fun::WriteToFile(locked, "new"); }, locked); }, true), 0);
    EXPECT_EQ(Bytes("locked/old.txt"), "old content");
}

TEST_F(TextFiles, AWriteThatFailsHalfwayLeavesTheOldFileWhole) {
    File("data.txt", "old content\n");
    const std::string path = Path("data.txt");
    const std::string big(256 * 1024, 'n');
    // The disk "fills" after 64 KiB: the write runs out of room in the middle of the text.
    EXPECT_EQ(InChild([&] { return FailsNaming([&] { Fun::WriteToFile(path, big); }, path); }, false, 64 * 1024), 0);
    EXPECT_EQ(Bytes("data.txt"), "old content\n");
    EXPECT_EQ(Listing(""), std::vector<std::string>{"data.txt"});
    // With room it goes through.
    EXPECT_TRUE(Fun::WriteToFile(path, big));
    EXPECT_EQ(Bytes("data.txt"), big);
}

}  // namespace
