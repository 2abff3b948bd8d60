// The log file: each logged line after a timestamp, appended to the file chosen, never stopping
// the program when the file cannot be written; entries and the file bounded; nothing written
// through what another user (or a link) put in the log's place.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "app/program.h"
#include "platform/log_file.h"

namespace {

// One call of LogFileEntry: the text logged and the entry expected for it, with "T" as the
// timestamp and "|" as the line end. Marks contain a '|' too, so "T result||" is the mark
// "result|" followed by the line end.
struct EntryCase {
    const char* line;
    const char* entry;
};

TEST(LogFileEntry, PutsTheTimestampBeforeEachLine) {
    // The mark on the later lines is what stands before '=' in the first line, then '|'. With no
    // '=' in the first line the mark is a bare '|', even when a later line has one. One '\r'
    // before '\n' goes with the line end, while any other '\r' stays. A newline at the end of the
    // text gives one more, empty line: "result=...\r\n" ends in "T result||".
    const EntryCase cases[] = {
        {"commands=C:\\x\\Quillmont.exe -info disk 0", "T commands=C:\\x\\Quillmont.exe -info disk 0|"},
        {"", "T |"},
        {"result=Model : X\r\nFirmware Revision : 56230a17\r\n",
         "T result=Model : X|T result| Firmware Revision : 56230a17|T result||"},
        {"a\nb", "T a|T | b|"},
        {"lone\rcarriage", "T lone\rcarriage|"},
        {"a\r\r\nb", "T a\r|T | b|"},
        // No text from a tool or a path makes a line that reads as one of the program's own.
        {"result=ok\noutcome=upgrade started=yes exit=0 completed=yes",
         "T result=ok|T result| outcome=upgrade started=yes exit=0 completed=yes|"},
        {"commands=/tmp/a\nrestart=started/Quillmont.exe -info disk 0",
         "T commands=/tmp/a|T commands| restart=started/Quillmont.exe -info disk 0|"},
        {"/tmp/a\noutcome=upgrade/Quillmont.exe -upgrade", "T /tmp/a|T | outcome=upgrade/Quillmont.exe -upgrade|"},
        // Lines marked already stay as they are.
        {"output| a\noutput| b\noutput| output| c", "T output| a|T output| b|T output| output| c|"},
    };
    for (const EntryCase& c : cases) {
        EXPECT_EQ(app::LogFileEntry(c.line, "T", "|"), c.entry) << c.line;
    }
}

// Reads in binary, so that "\r\n" is compared byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends the logger's stream to a temporary file and gives each test process a folder of its own.
// The stream and the file path are state of the logger that outlives a test, so TearDown resets
// both.
class LogLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("brenlow-log-" + std::to_string(getpid()));
        // Clears what an earlier process with the same id may have left. The folder is not made
        // again here, since one test expects the logger to make it.
        std::filesystem::remove_all(dir_);
        out_ = std::tmpfile();
        app::SetLogStream(out_);
    }
    void TearDown() override {
        // The logger must let go of the stream before fclose, or it would keep a pointer to a
        // closed FILE.
        app::SetLogStream(nullptr);
        app::SetLogFile({});
        std::fclose(out_);
        std::filesystem::remove_all(dir_);
    }
    // Gives everything logged so far. The rewind is also what C requires between writing to an
    // update stream and reading from it.
    std::string Stream() {
        std::rewind(out_);
        std::string text;
        // The variable is an int so that EOF stays distinct from a 0xff byte.
        for (int c; (c = std::fgetc(out_)) != EOF;) text += static_cast<char>(c);
        return text;
    }
    std::filesystem::path dir_;
    std::FILE* out_ = nullptr;
};

TEST_F(LogLineTest, AppendsToTheFileMadeWithItsDirectory) {
    std::filesystem::path file = dir_ / "state" / "Brenlow.log";
    app::SetLogFile(file);
    app::LogLine("commands=a b");
    app::LogLine("result=x\ny\n");
    // LogLine adds one newline of its own, so a text that already ends in one leaves an empty line
    // on the stream.
    EXPECT_EQ(Stream(), "commands=a b\nresult=x\ny\n\n");
    std::string text = ReadAll(file);
    // "YYYY-MM-DD HH:MM:SS.mmm +hhmm " before each line.
    std::istringstream lines(text);
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        // The prefix takes 30 characters: 23 for date and time, a space, 5 for the offset and a
        // space. The assertion has to stop the test on a shorter line, because the indexing up to
        // 29 and substr(30) depend on that length.
        ASSERT_GT(line.size(), 29u) << line;
        EXPECT_EQ(line[4], '-');
        EXPECT_EQ(line[10], ' ');
        EXPECT_EQ(line[19], '.');
        EXPECT_TRUE(line[24] == '+' || line[24] == '-') << line;
        EXPECT_EQ(line[29], ' ');
        seen.push_back(line.substr(30));
    }
    // The report's lines after the first are marked as its own; standard output has them as they are.
    EXPECT_EQ(seen, (std::vector<std::string>{"commands=a b", "result=x", "result| y", "result|"}));
}

TEST_F(LogLineTest, AFileThatCannotBeWrittenLeavesTheStreamAsItWas) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "plain") << "a file, not a directory";
    // The first path has a plain file where its folder should be. The second joins an empty path,
    // which gives dir_ with a trailing separator, so it names a folder and no file.
    for (const std::filesystem::path& file : {dir_ / "plain" / "Brenlow.log", dir_ / std::filesystem::path()}) {
        app::SetLogFile(file);
        app::LogLine("commands=a");
    }
    std::filesystem::create_directories(dir_ / "taken" / "Brenlow.log");  // a directory in the file's place
    app::SetLogFile(dir_ / "taken" / "Brenlow.log");
    app::LogLine("commands=b");
    // The comparison is exact, so a failed write may neither drop a line from the stream nor add a
    // message to it.
    EXPECT_EQ(Stream(), "commands=a\ncommands=a\ncommands=b\n");
}

TEST(LogFileEntry, HoldsAtMost64KiBAndCountsTheRest) {
    struct Case {
        const char* what;
        std::string line;
    };
    // Ends at 70001 bytes: 7 for "result=" and 34997 characters of two bytes, enough to pass the
    // limit in the middle of one long line.
    const std::string accents = [] {
        std::string text = "result=";
        while (text.size() < 70000) text += "\xc3\xa9";  // two bytes each
        return text;
    }();
    // 120007 bytes in short lines. Each "ab\r\n" of 4 bytes becomes "T result| ab\n" of 13, so the
    // timestamps and marks use up much of the entry's room.
    const std::string shortLines = [] {
        std::string text = "result=";
        for (int i = 0; i < 30000; ++i) text += "ab\r\n";
        return text;
    }();
    const Case cases[] = {
        {"one long line", "result=" + std::string(200000, 'x')},
        {"many short lines", shortLines},
        {"a cut inside a UTF-8 sequence is moved before it", accents},
    };
    for (const Case& c : cases) {
        std::string entry = app::LogFileEntry(c.line, "T", "\n");
        size_t noteAt = entry.rfind("T note=");
        ASSERT_NE(noteAt, std::string::npos) << c.what;
        // The limit covers the lines before the note; the note itself comes on top of it.
        EXPECT_LE(noteAt, app::kLogEntryLimit) << c.what;
        EXPECT_GT(noteAt, app::kLogEntryLimit - 64) << c.what;  // the room is used
        // What the entry holds is the line's beginning, line by line.
        std::string held;
        // The loop undoes the formatting: it strips timestamp and mark from each line and joins
        // the rest, to be compared with the beginning of the input.
        std::istringstream lines(entry.substr(0, noteAt));
        bool first = true;
        for (std::string line; std::getline(lines, line); first = false) {
            ASSERT_TRUE(line.starts_with("T ")) << c.what;
            line.erase(0, 2);
            if (!first) {
                ASSERT_TRUE(line.starts_with("result|")) << c.what;
                // A mark is "result| " before text, 8 characters, and "result|" before an empty
                // line, 7 characters.
                line.erase(0, line.starts_with("result| ") ? 8 : 7);
            }
            held += line + "\n";
        }
        // The last byte of held is the newline added above, so the one before it is the last byte
        // kept. 0xc3 there would be the first half of a two-byte character. Without the cast, a
        // signed char would be negative and could not equal 0xc3.
        EXPECT_NE(static_cast<unsigned char>(held[held.size() - 2]), 0xc3) << c.what;  // no half character
        std::string note = entry.substr(noteAt);
        const std::string total = std::to_string(c.line.size());
        EXPECT_TRUE(note.starts_with("T note=the entry held " + total + " bytes; only the first ")) << note;
        EXPECT_TRUE(note.ends_with(" were written to the log file\n")) << note;
        // The count is of the line's own bytes: the entry holds exactly the first `kept` of them.
        size_t kept = std::stoul(note.substr(note.find("first ") + 6));
        std::string shown = c.line.substr(0, kept);
        // The number kept counts the '\r' of each line end, but the entry does not hold them, so
        // they are taken out after the cut and not before.
        for (size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.erase(at, 1);
        // A cut after a line end gives equal texts: 11 bytes are "result=ab\r\n". A cut inside a
        // line leaves held one newline longer: 9 bytes are "result=ab", held as "result=ab\n".
        EXPECT_TRUE(held == shown || held == shown + "\n") << c.what << " " << kept;
    }
    // Up to the limit nothing is cut.
    std::string fits = "result=" + std::string(app::kLogEntryLimit - 3 - 7, 'x');
    // "T " and "\n" take 3 bytes and "result=" takes 7, so the entry comes to exactly
    // kLogEntryLimit. One byte more, in the next check, brings the note.
    EXPECT_EQ(app::LogFileEntry(fits, "T", "\n"), "T " + fits + "\n");
    EXPECT_NE(app::LogFileEntry(fits + "x", "T", "\n").find("note="), std::string::npos);
}

// A test folder with the log's place in it: <dir>/state/upgrade-fw-info-tools/Brenlow.log, and a
// folder only root may write with a file in it that nothing may ever change.
class LogPlace : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("brenlow-place-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(state());
        std::filesystem::create_directories(rootOnly());
        // Set explicitly so that the umask has no say in who may write here.
        std::filesystem::permissions(rootOnly(), std::filesystem::perms(0755));
        std::ofstream(victim()) << "precious\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path state() const { return dir_ / "state"; }
    // SetUp makes neither this folder nor the file in it, so each test decides what stands in the
    // log's place.
    std::filesystem::path folder() const { return state() / "upgrade-fw-info-tools"; }
    std::filesystem::path file() const { return folder() / "Brenlow.log"; }
    std::filesystem::path rootOnly() const { return dir_ / "root-only"; }
    std::filesystem::path victim() const { return rootOnly() / "victim.log"; }

    // Runs `action` in a child process as the user nobody; true when it succeeded.
    static bool AsNobody(const std::function<bool()>& action) {
        pid_t child = fork();
        if (child == 0) {
            const passwd* nobody = getpwnam("nobody");
            // The order matters: groups and group id must go while the process is still root,
            // since after setuid it may no longer change them. These calls need root, so the cases
            // that plant something as nobody fail when the tests run as an ordinary user.
            if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
                _exit(2);
            }
            // _exit leaves at once. A normal exit would flush the buffers copied from the parent a
            // second time, and a return would run the remaining tests in the child as well.
            _exit(action() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // AppendToLogFile in a child process that may take at most a few seconds (an open that waits
    // for a pipe's reader would otherwise hang the test): whether it wrote and the problem it told.
    struct Outcome {
        // False when a signal ended the child, as the alarm does to a hanging open, and also when
        // no pipe could be made.
        bool finished = false;
        bool written = false;
        std::string problem;
    };
    static Outcome AppendInChild(const std::filesystem::path& path, const std::string& entry) {
        int fds[2];
        if (pipe(fds) != 0) return {};
        pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            // Nothing handles SIGALRM here, so its default action ends the child after 5 seconds.
            alarm(5);
            std::string problem;
            bool written = platform::AppendToLogFile(path, entry, &problem);
            (void)!write(fds[1], problem.data(), problem.size());
            // The codes differ from the usual 0 and 1, so an exit for some other reason is not
            // taken for a written entry.
            _exit(written ? 10 : 11);
        }
        // The parent's copy of the write end must be closed, or the read loop below would never
        // see the end of the pipe.
        close(fds[1]);
        Outcome outcome;
        char buffer[512];
        // Reads to the end before waiting, so that the child cannot block on a full pipe while the
        // parent waits for it to exit. The end comes when the child is gone, whichever way it
        // ended.
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) outcome.problem.append(buffer, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        outcome.finished = WIFEXITED(status);
        outcome.written = outcome.finished && WEXITSTATUS(status) == 10;
        return outcome;
    }

    std::filesystem::path dir_;
};

TEST_F(LogPlace, NothingIsWrittenThroughWhatOthersOrLinksPutInThePlace) {
    struct Case {
        const char* what;
        // Puts the obstacle in place, on fresh folders. An ASSERT inside such a lambda leaves the
        // lambda and not the test, though the failure is still recorded.
        std::function<void()> plant;
        // Part of the message expected, so that a refusal for a different reason does not pass.
        const char* told;
    };
    namespace fs = std::filesystem;
    const Case cases[] = {
        {"the folder is a link to a folder only root may write",
         [&] { fs::create_directory_symlink(rootOnly(), folder()); }, "is a link"},
        {"the file is a link to a file only root may write",
         [&] {
             fs::create_directory(folder());
             fs::create_symlink(victim(), file());
         },
         "is a link"},
        {"the file is a link to where no file is yet",
         [&] {
             fs::create_directory(folder());
             // The target does not exist yet. Opening through the link with O_CREAT would make it,
             // which the listing of the folder below would show.
             fs::create_symlink(rootOnly() / "new.log", file());
         },
         "is a link"},
        {"the file is a named pipe",
         [&] {
             fs::create_directory(folder());
             ASSERT_EQ(mkfifo(file().c_str(), 0666), 0);
         },
         "not a regular file"},
        {"the file is a folder", [&] { fs::create_directories(file()); }, "not a regular file"},
        {"the folder is a file", [&] { std::ofstream(folder()) << "x"; }, "not a folder"},
        {"the folder was made by another user",
         [&] {
             fs::permissions(state(), fs::perms(01777));
             // The chmod undoes what the umask took from mkdir. The folder is then open to
             // everyone, so its owner is what must get it refused, not missing permissions.
             ASSERT_TRUE(AsNobody([&] { return mkdir(folder().c_str(), 0777) == 0 && chmod(folder().c_str(), 0777) == 0; }));
         },
         "belongs to another user"},
        {"the file was made by another user",
         [&] {
             fs::create_directory(folder());
             fs::permissions(folder(), fs::perms(0777));
             ASSERT_TRUE(AsNobody([&] {
                 // O_EXCL makes sure that nobody creates the file and so owns it. The fchmod then
                 // opens it to everyone, past the umask.
                 int fd = open(file().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                 return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0;
             }));
         },
         "belongs to another user"},
        {"the file is a second name of a file only root may write",
         [&] {
             fs::create_directory(folder());
             // A hard link is a regular file with the same owner as its other name, so neither the
             // link check nor the owner check would notice it; the count of names does.
             fs::create_hard_link(victim(), file());
         },
         "more than one name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework has run SetUp once for the whole test; running both again gives each case
        // clean folders and an intact victim file.
        TearDown();
        SetUp();
        c.plant();
        Outcome outcome = AppendInChild(file(), "2026-01-01 00:00:00.000 +0000 commands=x\n");
        EXPECT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.written);
        EXPECT_NE(outcome.problem.find(c.told), std::string::npos) << outcome.problem;
        // The folder only root may write holds what it held, unchanged.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(rootOnly())) names.push_back(entry.path().filename().string());
        // Catches a file created through a link, such as new.log or a Brenlow.log in the linked
        // folder.
        EXPECT_EQ(names, std::vector<std::string>{"victim.log"});
        EXPECT_EQ(ReadAll(victim()), "precious\n");
        // Whatever was planted under the place stays as it was: nothing was appended anywhere.
        if (fs::is_regular_file(fs::symlink_status(file()))) {
            // Reached when the file itself is a regular one, such as the file made by nobody or
            // the second name; symlink_status does not follow links, so linked files are passed
            // over.
            EXPECT_EQ(ReadAll(file()).find("commands=x"), std::string::npos);
        }
    }
}

TEST_F(LogPlace, AFolderOfItsOwnBelowTheUsersLinkedStateFolderIsUsed) {
    // The state folder itself may be whatever the user has, a link too.
    std::filesystem::path real = dir_ / "elsewhere";
    std::filesystem::create_directory(real);
    std::filesystem::path linked = dir_ / "linked-state";
    std::filesystem::create_directory_symlink(real, linked);
    std::string problem;
    // The folder above the log's own is a link here and is followed, while a link in place of the
    // log's own folder is refused in the test above. The missing folder is made by the call.
    ASSERT_TRUE(platform::AppendToLogFile(linked / "upgrade-fw-info-tools" / "Brenlow.log", "a\n", &problem)) << problem;
    EXPECT_EQ(ReadAll(real / "upgrade-fw-info-tools" / "Brenlow.log"), "a\n");
    EXPECT_EQ(std::filesystem::status(real / "upgrade-fw-info-tools").permissions() & std::filesystem::perms::others_write,
              std::filesystem::perms::none);
}

TEST_F(LogPlace, AnEntryStartsOnALineOfItsOwn) {
    // What the file holds before and after. A newline is put in only when the file has text that
    // does not end in one, so an empty file gets no blank line and "\r\n" counts as an end.
    const std::pair<const char*, const char*> cases[] = {
        {"", "entry\n"},
        {"earlier\n", "earlier\nentry\n"},
        {"cut short", "cut short\nentry\n"},
        {"earlier\r\n", "earlier\r\nentry\n"},
    };
    for (const auto& [before, after] : cases) {
        std::filesystem::create_directories(folder());
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << before;
        std::string problem;
        ASSERT_TRUE(platform::AppendToLogFile(file(), "entry\n", &problem)) << problem;
        EXPECT_EQ(ReadAll(file()), after) << before;
    }
}

TEST_F(LogPlace, TheFileIsRotatedBeforeItWouldPassTheLimit) {
    namespace fs = std::filesystem;
    const std::string rotated = (folder() / "Brenlow.1.log").string();
    EXPECT_EQ(platform::RotatedLogFile(file()).string(), rotated);
    // A file 10 bytes below the limit; an entry of 10 bytes still fits, one of 11 does not.
    auto plantFullFile = [&] {
        fs::create_directories(folder());
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << "first\n";
        fs::resize_file(file(), platform::kLogFileLimit - 11);
        std::ofstream(file(), std::ios::binary | std::ios::app) << "\n";
    };
    struct Case {
        const char* what;
        std::string entry;
        std::function<void()> plantEarlier;
        bool rotates;
    };
    // 9 letters and a newline make 10 bytes and land exactly on the limit; 10 letters and a
    // newline would pass it by one. The last two cases put something under the rotated name first,
    // which the rotation must replace.
    const Case cases[] = {
        {"an entry that ends at the limit", std::string(9, 'e') + "\n", [] {}, false},
        {"an entry that would pass it", std::string(10, 'e') + "\n", [] {}, true},
        {"the earlier file is a link", std::string(10, 'e') + "\n", [&] { fs::create_symlink(victim(), rotated); }, true},
        {"the earlier file is there", std::string(10, 'e') + "\n", [&] { std::ofstream(rotated) << "oldest\n"; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder());
        plantFullFile();
        c.plantEarlier();
        std::string problem;
        ASSERT_TRUE(platform::AppendToLogFile(file(), c.entry, &problem)) << problem;
        if (c.rotates) {
            EXPECT_EQ(ReadAll(file()), c.entry);
            // Looks at the name itself: a planted link must have been replaced by the old log, not
            // followed to the victim.
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(rotated)));
            EXPECT_EQ(fs::file_size(rotated), platform::kLogFileLimit - 10);
            // The earlier file's "oldest" is gone, so a single rotated file is kept and each
            // rotation drops the one before.
            EXPECT_TRUE(ReadAll(rotated).starts_with("first\n"));
        } else {
            EXPECT_EQ(fs::file_size(file()), platform::kLogFileLimit);
            EXPECT_FALSE(fs::exists(fs::symlink_status(rotated)));
        }
        EXPECT_EQ(ReadAll(victim()), "precious\n");
    }
}

TEST_F(LogPlace, WritersAtOnceLeaveWholeEntriesAcrossARotation) {
    // Four processes append 16 KiB entries together, 12.5 MiB in all: the file is rotated once
    // while they write, and every entry is found whole in one of the two files.
    constexpr int kWriters = 4, kEntries = 200;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t child = fork();
        if (child == 0) {
            int failed = 0;
            for (int i = 0; i < kEntries; ++i) {
                // Filled with the writer's own letter, so that a piece of another writer's entry
                // inside it would show.
                std::string entry(16 * 1024, static_cast<char>('a' + w));
                std::string head = "w";
                head.append(std::to_string(w)).append(" i").append(std::to_string(i)).append(" ");
                // Replaces as many characters as the head has, so the entry stays at 16 KiB, its
                // last byte becoming the newline.
                entry.replace(0, head.size(), head);
                entry.back() = '\n';
                if (!platform::AppendToLogFile(file(), entry)) ++failed;
            }
            _exit(failed == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::string, int> seen;
    for (const auto& name : {folder() / "Brenlow.1.log", file()}) {
        // file_size throws when the file is missing, so the test also fails if no rotation took
        // place.
        EXPECT_LE(std::filesystem::file_size(name), platform::kLogFileLimit);
        std::istringstream lines(ReadAll(name));
        for (std::string line; std::getline(lines, line);) {
            ASSERT_EQ(line.size(), 16u * 1024 - 1);
            // In "w0 i12 " the search starts at the 'i', past the space at index 2, and finds the
            // one after the number. It relies on writer numbers of one digit.
            size_t headEnd = line.find(' ', 3);
            // The digit after 'w' gives the letter expected, '0' for 'a' and '1' for 'b', and
            // everything after the head must be that letter.
            EXPECT_EQ(line.find_first_not_of(static_cast<char>('a' + (line[1] - '0')), headEnd + 1), std::string::npos)
                << line.substr(0, 12);
            ++seen[line.substr(0, headEnd)];
        }
    }
    // 4 writers with 200 entries each make 800 distinct heads. A second rotation would lose the
    // oldest entries and show up here.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kEntries));
    for (const auto& [entry, count] : seen) EXPECT_EQ(count, 1) << entry;
}

TEST_F(LogPlace, AWriteBeyondTheFileSizeLimitIsTakenBackAndEndsNothing) {
    std::filesystem::create_directories(folder());
    // 4000 bytes ending in a newline, so the append has none to add first. Under the limit of 4000
    // no byte of the entry fits; under 4100, 100 of its 501 bytes do.
    const std::string before = std::string(3999, 'x') + "\n";
    // No byte of the entry fits; part of it fits.
    for (rlim_t limit : {rlim_t{4000}, rlim_t{4100}}) {
        SCOPED_TRACE(limit);
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << before;
        pid_t child = fork();
        if (child == 0) {
            // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends a process by default, so this
            // has to come before the append for the write to fail with an error instead.
            platform::KeepFileSizeLimitFromEndingTheProcess();
            rlimit small{limit, limit};
            // Set in the child alone. It lowers the hard limit as well, which an ordinary process
            // cannot raise again, and would otherwise hold for the tests that follow.
            setrlimit(RLIMIT_FSIZE, &small);
            std::string problem;
            bool written = platform::AppendToLogFile(file(), std::string(500, 'e') + "\n", &problem);
            _exit(!written && problem.find("writing failed") != std::string::npos ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // With the limit of 4100, a part of the entry may already be in the file when the write
        // fails; it must be cut off again, leaving the 4000 bytes from before.
        EXPECT_EQ(ReadAll(file()), before);
    }
}

}  // namespace
