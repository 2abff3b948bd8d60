// The resource walk and whole-file reading and writing against the real file system: listing
// order as the file system gives it, the skip rules, links and cycles, failures that must fail the
// whole operation, and a write that fails halfway leaving the old file whole.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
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

#include "fun/files.h"
#include "fun/style_file.h"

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

constexpr uid_t kNobody = 65534;

// Runs fn in a child process and gives its exit code; -1 when the child dies (it is killed after
// 10 s, so that an operation that blocks fails the test instead of hanging it). `unprivileged`: as
// the user nobody when the tests run as root, so that permissions hold. `fileSizeLimit` (bytes,
// when not negative): a write past it fails with EFBIG.
int InChild(const std::function<int()>& fn, bool unprivileged, long fileSizeLimit = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        if (unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(90);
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

// 0 when fn throws a Fun::FileError (one of the runtime's failures) whose message names `path` and
// holds `reason`; 1 when it throws nothing, 2 when the message lacks either, 3 for another error.
int RefusedWith(const std::function<void()>& fn, const std::string& path, const std::string& reason) {
    try {
        fn();
    } catch (const Fun::FileError& e) {
        const Fun::Failure& failure = e;
        std::string message = failure.what();
        return message.find(path) != std::string::npos && message.find(reason) != std::string::npos ? 0 : 2;
    } catch (...) {
        return 3;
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
    // An empty path is a path at which nothing exists, not the current directory.
    EXPECT_TRUE(Fun::ReadFromFile("").isNone());
    EXPECT_TRUE(Fun::ReadFromFile(std::string()).isNone());
    EXPECT_TRUE(Fun::ReadFromFile(Value("")).isNone());
    EXPECT_TRUE(WalkAllResFiles("").empty());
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

// Every file helper takes a path the same ways: a text, a std::filesystem::path, a value.
TEST_F(TextFiles, EveryHelperTakesPathsTheSameWays) {
    const fs::path dir = fs::path(root_) / "gr\u00FC\u00DFe";
    fs::create_directory(dir);
    const fs::path file = dir / "n\u00E4me.txt";
    EXPECT_TRUE(Fun::WriteToFile(file, "by path"));
    EXPECT_EQ(Fun::ReadFromFile(file), Value("by path"));
    EXPECT_EQ(Fun::ReadFromFile(file.string()), Value("by path"));
    EXPECT_EQ(Fun::ReadFromFile(Value(file.string())), Value("by path"));
    EXPECT_EQ(Fun::ReadFromFile(std::string_view(file.string())), Value("by path"));
    EXPECT_EQ(WalkAllResFiles(dir), Paths{file.string()});
    EXPECT_EQ(WalkAllResFiles(dir.string(), false, "txt"), Paths{file.string()});
    EXPECT_TRUE(Fun::WriteToFile(dir / "Form.style", "style.configure(.TLabel,background=red)\n"));
    EXPECT_EQ(Fun::ReadStyleFile(dir / "Form.style").at(".TLabel").at("background").text, "red");
    // No value and nullptr are no path.
    EXPECT_FALSE(Fun::WriteToFile(nullptr, "x"));
    EXPECT_TRUE(Fun::ReadFromFile(nullptr).isNone());
    EXPECT_TRUE(WalkAllResFiles(Value()).empty());
    EXPECT_TRUE(Fun::ReadStyleFile(Value()).empty());
}

// Relative paths, "." and "..", and ".." after a link, lead where the system takes them.
TEST_F(TextFiles, RelativePathsAndDotsLeadWhereTheSystemTakesThem) {
    Dir("sub/deep");
    fs::create_directory_symlink(Path("sub/deep"), Path("to-deep"));
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    EXPECT_TRUE(Fun::WriteToFile("sub/../a.txt", "a"));
    EXPECT_TRUE(Fun::WriteToFile("./sub/./b.txt", "b"));
    EXPECT_TRUE(Fun::WriteToFile("to-deep/../c.txt", "c"));  // the link's parent: sub
    EXPECT_EQ(Fun::ReadFromFile("a.txt"), Value("a"));
    EXPECT_EQ(Fun::ReadFromFile(root_ + "/sub//b.txt"), Value("b"));
    EXPECT_EQ(Fun::ReadFromFile("sub/c.txt"), Value("c"));
    EXPECT_EQ(Fun::ReadFromFile("to-deep/../../a.txt"), Value("a"));
    fs::current_path(before);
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

TEST_F(TextFiles, PipesSocketsAndEndlessDevicesAreRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0666), 0);
    int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Path("socket").c_str());
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink("/dev/zero", Path("zero"));
    fs::create_symlink("pipe", Path("to-pipe"));
    struct Case {
        std::string path;
        const char* reason;
    };
    for (const Case& c : {Case{Path("pipe"), "named pipe"}, Case{Path("to-pipe"), "named pipe"},
                          Case{Path("socket"), "socket"}, Case{Path("zero"), "device"}}) {
        SCOPED_TRACE(c.path);
        // In a child: an operation that waits for a writer or reads without end is killed there.
        EXPECT_EQ(InChild([&] { return RefusedWith([&] { Fun::ReadFromFile(c.path); }, c.path, c.reason); }, false), 0);
    }
    for (const Case& c : {Case{Path("pipe"), "named pipe"}, Case{Path("socket"), "socket"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(InChild([&] { return RefusedWith([&] { Fun::WriteToFile(c.path, "x"); }, c.path, c.reason); }, false),
                  0);
    }
    close(listening);
    EXPECT_TRUE(fs::is_fifo(Path("pipe")));
    EXPECT_TRUE(fs::is_socket(Path("socket")));
    // A device is written as it is, and stays a device.
    EXPECT_TRUE(Fun::WriteToFile("/dev/null", "into nothing"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(TextFiles, AFileOverTheReadLimitIsRefusedBeforeReading) {
    // Sparse: it takes no room on the disk.
    File("huge.txt", "");
    fs::resize_file(Path("huge.txt"), Fun::kReadSizeLimit + 1);
    EXPECT_EQ(RefusedWith([&] { Fun::ReadFromFile(Path("huge.txt")); }, Path("huge.txt"), "at most 256 MiB"), 0);
    // The style reader has the same limit.
    fs::copy_file(Path("huge.txt"), Path("huge.style"));
    EXPECT_EQ(RefusedWith([&] { Fun::ReadStyleFile(Path("huge.style")); }, Path("huge.style"), "256 MiB"), 0);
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

}

// What the caller may write, as the user nobody: the file's own permission decides, and where the
// directory cannot take the new file, a file the caller may write is written in place.
TEST_F(TextFiles, TheCallersRightToWriteTheFileDecides) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const auto rwx = fs::perms::all;
    const auto rx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
    struct Case {
        const char* what;
        fs::perms directory;
        bool sticky;
        uid_t owner;       // of the file, when `exists`
        fs::perms mode;
        bool exists;
        bool written;
        bool inPlace;      // the same file (inode) afterwards
    };
    const auto r = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto rw = r | fs::perms::owner_write;
    const auto rwAll = r | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const Case cases[] = {
        {"a 0444 file of the caller's own, in a directory it may write in", rwx, false, kNobody, r, true, false, false},
        {"another user's 0644 file, in a directory the caller may write in", rwx, false, 0, rw, true, false, false},
        {"a 0666 file in a directory the caller may not write in", rx, false, 0, rwAll, true, true, true},
        {"another user's 0666 file in a sticky shared directory", rwx, true, 0, rwAll, true, true, true},
        {"another user's 0666 file in a directory the caller may write in", rwx, false, 0, rwAll, true, true, true},
        {"the caller's own 0644 file in a directory it may write in", rwx, false, kNobody, rw, true, true, false},
        {"a new file in a directory the caller may not write in", rx, false, 0, rw, false, false, false},
        {"a new file in a directory it may write in", rwx, false, 0, rw, false, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = "d" + std::to_string(n++);
        Dir(dir);
        const std::string relative = dir + "/file.txt";
        const std::string path = Path(relative);
        struct stat before{};
        if (c.exists) {
            File(relative, "old content");
            fs::permissions(path, c.mode);
            ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(stat(path.c_str(), &before), 0);
        }
        fs::permissions(Path(dir), c.directory | (c.sticky ? fs::perms::sticky_bit : fs::perms::none));
        int result = InChild([&] { return FailsNaming([&] { Fun::WriteToFile(path, "new content"); }, path); }, true);
        if (c.written) {
            EXPECT_EQ(result, 1) << "refused";
            EXPECT_EQ(Bytes(relative), "new content");
        } else {
            EXPECT_EQ(result, 0) << "not refused";
            EXPECT_EQ(fs::exists(path), c.exists);
            if (c.exists) {
                EXPECT_EQ(Bytes(relative), "old content");
            }
        }
        if (c.exists) {
            struct stat after{};
            ASSERT_EQ(stat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
            if (c.written) {
                EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
            }
        }
        // Nothing is left beside the file.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Path(dir))) ++entries;
        EXPECT_EQ(entries, fs::exists(path) ? 1u : 0u);
    }
}

// Run as root, a write (or a read) must not follow a link that another user planted in a shared
// directory (sticky, writable by all, like /tmp) to a file or a directory of root's: whatever the
// system's own protected_symlinks setting says.
TEST_F(TextFiles, ALinkAnotherUserPlantedInASharedDirectoryIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Dir("private");
    File("private/secret", "root only");
    fs::permissions(Path("private/secret"), fs::perms::owner_read | fs::perms::owner_write);
    Dir("shared");
    fs::permissions(Path("shared"), fs::perms::all | fs::perms::sticky_bit);
    const std::string shared = Path("shared");
    // nobody plants links to root's file, to a place where a new file would appear, to root's
    // directory, and to a file of its own; then a link of root's that leads on to nobody's link.
    ASSERT_EQ(InChild(
                  [&] {
                      bool planted = symlink(Path("private/secret").c_str(), (shared + "/report.txt").c_str()) == 0 &&
                                     symlink(Path("private/new").c_str(), (shared + "/dangling.txt").c_str()) == 0 &&
                                     symlink(Path("private").c_str(), (shared + "/folder").c_str()) == 0 &&
                                     symlink("mine.txt", (shared + "/to-mine.txt").c_str()) == 0;
                      std::ofstream(shared + "/mine.txt") << "nobody's";
                      return planted ? 0 : 1;
                  },
                  true),
              0);
    fs::create_symlink(shared + "/report.txt", Path("shared/roots-link.txt"));

    for (const char* name : {"report.txt", "dangling.txt", "roots-link.txt", "folder/secret", "folder/new"}) {
        const std::string link = shared + "/" + name;
        SCOPED_TRACE(link);
        EXPECT_EQ(RefusedWith([&] { Fun::WriteToFile(link, "overwritten"); }, link, "another user"), 0);
    }
    EXPECT_EQ(Bytes("private/secret"), "root only");
    EXPECT_FALSE(fs::exists(Path("private/new")));
    // Nor does a read follow them: root's file is not read out through nobody's link.
    for (const char* name : {"report.txt", "folder/secret"}) {
        const std::string link = shared + "/" + name;
        EXPECT_EQ(RefusedWith([&] { Fun::ReadFromFile(link); }, link, "another user"), 0) << link;
    }
    EXPECT_TRUE(fs::is_symlink(Path("shared/report.txt")));

    // The link's owner may follow it, and so may everyone for a link of the directory's owner.
    EXPECT_EQ(InChild([&] { return Fun::WriteToFile(shared + "/to-mine.txt", "still nobody's") ? 0 : 1; }, true), 0);
    EXPECT_EQ(Bytes("shared/mine.txt"), "still nobody's");
    fs::remove(Path("shared/roots-link.txt"));
    fs::create_symlink(Path("private/secret"), Path("shared/roots-link.txt"));
    EXPECT_TRUE(Fun::WriteToFile(shared + "/roots-link.txt", "root's own link"));
    EXPECT_EQ(Bytes("private/secret"), "root's own link");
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
