// The process runner with real child processes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs real child processes through the platform runner and checks what it reports about output,
// exit status, time limits and failed starts. Most tests start the helper program that the build
// names in CHILD_PROGRAM, whose first argument picks its behaviour. They then compare the returned
// ProcessResult with what that behaviour must give. Tests about leftovers also read /proc, so they
// need Linux. ChildrenOfThisProcess sees children of the whole test process, so a test that leaves
// one unreaped can make a later one fail.
const fs::path kChild = CHILD_PROGRAM;

// Changes the time limit alone and leaves the other options at their defaults.
platform::RunOptions Limited(std::chrono::milliseconds limit) {
    platform::RunOptions options;
    options.timeLimit = limit;
    return options;
}

TEST(ProcessRunner, CapturesALargeOutputWhole) {
    const long long size = 64LL << 20;
    platform::ProcessResult run = platform::RunCaptureBytes(kChild, {"bytes", std::to_string(size)});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 0);
    // Stops the test on a wrong size, because the loop below indexes up to size - 1.
    ASSERT_EQ(run.output.size(), static_cast<size_t>(size));
    // The expected pattern restarts every 65536 bytes and has a newline as each 64th byte. Index
    // 65535 is 63 modulo 64, so a newline; index 65536 is position 0 of the next chunk, so 'a'. A
    // lost or doubled piece shifts the pattern at the later indexes.
    auto expected = [](long long i) {
        long long inChunk = i % (1 << 16);
        return inChunk % 64 == 63 ? '\n' : static_cast<char>('a' + inChunk % 26);
    };
    for (long long i : {0LL, 1LL, 63LL, 65535LL, 65536LL, 1234567LL, size / 2 + 7, size - 2, size - 1}) {
        EXPECT_EQ(run.output[static_cast<size_t>(i)], expected(i)) << i;
    }
}

TEST(ProcessRunner, PassesEachArgumentAsItIs) {
    // The first entry picks the helper's mode. The others hold what a shell would split, expand,
    // run or drop, and the empty one must still come back as an empty line.
    const std::vector<std::string> args = {
        "args", "two words", "\"quoted\"", "$(touch pwned)", "a;b", "`id`", "*", "", "Prüfung Ordner", "back\\slash",
    };
    platform::ProcessResult run = platform::RunCaptureBytes(kChild, args);
    std::string expected;
    for (size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
    EXPECT_EQ(run.output, expected);
    // A shell anywhere on the way would have run the touch and left this file in the current
    // directory.
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(ProcessRunner, ProgramsInDirectoriesWithAwkwardNames) {
    fs::path base = fs::temp_directory_path() / ("runner-" + std::to_string(getpid()));
    for (const char* name : {"with blanks", "quote\"s", "$(touch pwned)", "semi;colon", "Prüfung Ordner"}) {
        fs::path dir = base / name;
        fs::create_directories(dir);
        // Overwriting lets the copy succeed when a directory from an earlier process with the same
        // pid is still there.
        fs::copy_file(kChild, dir / "tool.exe", fs::copy_options::overwrite_existing);
        // The awkward name is used twice, in the program's path and in its argument, so both must
        // get through unchanged.
        platform::ProcessResult run = platform::RunCaptureBytes(dir / "tool.exe", {"args", (dir / "image").string()});
        EXPECT_TRUE(run.started) << name;
        EXPECT_EQ(run.output, (dir / "image").string() + "\n") << name;
    }
    EXPECT_FALSE(fs::exists(base / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    fs::remove_all(base);
}

TEST(ProcessRunner, StandardInputIsTheNullDevice) {
    // The helper sees the end of input at once; with an inherited terminal it would wait for
    // typing instead.
    platform::ProcessResult run = platform::RunCapture(kChild, {"stdin"});
    EXPECT_EQ(run.output, "<eof>");
}

TEST(ProcessRunner, ACrashKeepsWhatWasWritten) {
    platform::ProcessResult run = platform::RunCapture(kChild, {"crash"});
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.output, "partial");
    // Death by a signal is reported as 128 plus the signal number, as shells do: SIGABRT is 6 on
    // Linux, so 134.
    EXPECT_EQ(run.exitStatus, 128 + SIGABRT);
}

TEST(ProcessRunner, AFailingExitStatusIsCollected) {
    platform::ProcessResult run = platform::RunCapture(kChild, {"exit", "3"});
    EXPECT_EQ(run.output, "bye");
    EXPECT_EQ(run.exitStatus, 3);
}

TEST(ProcessRunner, AProgramThatCannotStartGivesEmptyText) {
    fs::path dir = fs::temp_directory_path() / ("runner-nostart-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        // A file made by fopen gets no execute permission, so the start must fail although the
        // script itself is valid.
        std::FILE* f = std::fopen((dir / "not-executable").c_str(), "w");
        std::fputs("#!/bin/sh\necho hi\n", f);
        std::fclose(f);
    }
    // Three kinds of failed start: a path that does not exist, a file without execute permission,
    // and a directory.
    for (const fs::path& program : {dir / "missing.exe", dir / "not-executable", dir}) {
        platform::ProcessResult run = platform::RunCapture(program, {"-info"});
        EXPECT_FALSE(run.started) << program;
        EXPECT_EQ(run.output, "") << program;
    }
    fs::remove_all(dir);
}

TEST(ProcessRunner, AHangingRunIsCutOffWithItsChildren) {
    for (const char* mode : {"hang", "hang-child"}) {
        // The steady clock is not moved by changes to the system time, so the measured span stays
        // right.
        auto start = std::chrono::steady_clock::now();
        platform::ProcessResult run = platform::RunCapture(kChild, {mode}, Limited(300ms));
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(run.timedOut) << mode;
        EXPECT_EQ(run.exitStatus, 128 + SIGKILL) << mode;
        // Generous: the point is that it returns at all, not how fast.
        EXPECT_LT(took, 30s) << mode;
    }
    // A limit that is not reached must leave the result as it would be without one.
    platform::ProcessResult quick = platform::RunCapture(kChild, {"exit", "0"}, Limited(30s));
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.output, "bye");
}

// The pids of this process's children, zombies included, from /proc.
std::vector<int> ChildrenOfThisProcess(bool zombiesOnly = false) {
    std::vector<int> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::FILE* f = std::fopen((entry.path() / "stat").c_str(), "r");
        // Entries that are not processes have no stat file below them, and a process may end
        // between the listing and the opening.
        if (!f) continue;
        int pid = 0, ppid = 0;
        char state = 0;
        // The line starts with the pid, the name in parentheses, the state and the parent's pid.
        // The name is skipped by %*s and does not count, hence 3: "70 (tool) Z 50" gives pid 70,
        // state Z and parent 50.
        if (std::fscanf(f, "%d %*s %c %d", &pid, &state, &ppid) == 3 && ppid == getpid() &&
            (!zombiesOnly || state == 'Z')) {
            children.push_back(pid);
        }
        std::fclose(f);
    }
    return children;
}

// Signal 0 delivers nothing and just tests whether the pid can be signalled. A zombie still counts
// as alive here, unlike in Running.
bool Alive(int pid) { return kill(pid, 0) == 0; }

TEST(ProcessRunner, ARunEndsWhenTheToolEndsNotWhenWhatItLeftBehindDoes) {
    for (bool limited : {false, true}) {
        platform::RunOptions options;
        if (limited) options.timeLimit = 60s;
        auto start = std::chrono::steady_clock::now();
        platform::ProcessResult run = platform::RunCapture(kChild, {"leave-behind"}, options);
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(run.started);
        EXPECT_FALSE(run.timedOut) << limited;
        EXPECT_EQ(run.exitStatus, 0) << limited;
        // The whole report, read although the output is still open.
        int grandchild = 0;
        // Must stop the test on a mismatch: grandchild would still be 0, and kill with pid 0
        // signals the test's own process group.
        ASSERT_EQ(std::sscanf(run.output.c_str(), "report\ngrandchild %d\n", &grandchild), 1) << run.output;
        EXPECT_LT(took, 50s) << limited;  // the grandchild sleeps for ten minutes
        // What the tool left running is not the run's to end.
        EXPECT_TRUE(Alive(grandchild)) << limited;
        // Ends the sleeper here, since it would otherwise outlive the test by minutes.
        kill(grandchild, SIGKILL);
    }
}

TEST(ProcessRunner, AFloodLeftBehindDoesNotKeepTheRunGoing) {
    platform::ProcessResult run = platform::RunCapture(kChild, {"leave-flood"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    // Searching backwards from position 0 can match at the very start alone, so this asks whether
    // the output begins with the report.
    EXPECT_EQ(run.output.rfind("report\n", 0), 0u);
    // Whatever was waiting is read within the grace time only, so the run is bounded.
    EXPECT_LT(run.outputBytes, 64ull << 30);
}

TEST(ProcessRunner, AFloodIsKeptUpToTheLimitAndCutOffAtTheDeadline) {
    platform::RunOptions options = Limited(1500ms);
    options.keepAtMost = 1 << 20;
    platform::ProcessResult run = platform::RunCapture(kChild, {"flood"}, options);
    EXPECT_TRUE(run.timedOut);
    EXPECT_TRUE(run.cut);
    // The kept text stops at exactly 1 MiB, while outputBytes goes on counting what was read and
    // dropped.
    EXPECT_EQ(run.output.size(), options.keepAtMost);
    EXPECT_GT(run.outputBytes, options.keepAtMost);
    EXPECT_EQ(run.exitStatus, 128 + SIGKILL);
    // The list includes zombies, so an empty one shows that the killed helper was also reaped.
    EXPECT_TRUE(ChildrenOfThisProcess().empty());
}

TEST(ProcessRunner, TheMarkerIsFoundPastWhatIsKept) {
    platform::RunOptions options;
    // Just 64 KiB are kept but the marker comes after 8 MiB, so it can be found only by searching
    // the stream as it passes.
    options.keepAtMost = 1 << 16;
    options.watchFor = "Upgrade completed";
    platform::ProcessResult run = platform::RunCapture(kChild, {"flood-marker", std::to_string(8 << 20)}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.cut);
    EXPECT_TRUE(run.markerFound);
    EXPECT_EQ(run.output.size(), options.keepAtMost);
    // 8388608 bytes of flood plus the 18 of the marker line: 8388626.
    EXPECT_EQ(run.outputBytes, (8u << 20) + std::string_view("Upgrade completed\n").size());
    EXPECT_EQ(run.exitStatus, 0);
}

#if !defined(__SANITIZE_ADDRESS__)
// A run that fails halfway (here: memory runs out because everything is kept) leaves no child
// behind: a time-limited one is killed, one without a limit is drained until it ends; both reaped.
TEST(ProcessRunner, AFailedRunStillEndsAndReapsTheTool) {
    struct Case {
        std::vector<std::string> args;
        bool limited;
    };
    // The first flood has a time limit, so the runner may kill it. The second has none and must
    // end by itself, so its size is fixed at 1 GiB, twice the memory allowed below.
    const Case cases[] = {{{"flood"}, true}, {{"flood-marker", std::to_string(1LL << 30)}, false}};
    for (const Case& c : cases) {
        // The memory limit is set in a forked copy, because it would otherwise hold for the
        // remaining tests too.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            rlimit limit{512LL << 20, 512LL << 20};
            setrlimit(RLIMIT_AS, &limit);
            platform::RunOptions options;
            // Far longer than filling the memory takes, so the failed allocation ends the run and
            // not the deadline.
            if (c.limited) options.timeLimit = 600s;
            options.keepAtMost = SIZE_MAX;
            bool failed = false;
            try {
                platform::RunCapture(kChild, c.args, options);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            // _exit skips the exit handlers and stream buffers copied from the test process.
            // Status 0 needs both the expected exception and no child left.
            _exit(failed && ChildrenOfThisProcess().empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.args[0] << " status " << status;
    }
}
#endif

// Whether process `pid` runs (neither gone nor a zombie).
bool Running(long long pid) {
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // The name may itself contain ")", so the last one on the line is taken. In "12 (a) b) S 1"
    // the state S stands two places after it.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close && close[1] == ' ' && close[2] != 'Z' && close[2] != 'X';
}

TEST(ProcessRunner, AHeldProgramRunsOnlyOnceAdmitted) {
    const fs::path marker = fs::temp_directory_path() / ("brenlow-held-" + std::to_string(getpid()));
    // After -c and the script, sh takes the next argument as $0, so the marker's path reaches the
    // script without being parsed as part of it.
    const std::vector<std::string> args = {"-c", "echo ran > \"$0\"", marker.string()};
    for (bool admit : {true, false}) {
        fs::remove(marker);
        platform::RunOptions options;
        long long held = 0;
        bool ranWhileHeld = false;
        // Called with the pid while the program is held. The pause gives a program that was not
        // really held time to write its marker, and the return value decides whether it may run.
        options.onStarted = [&](long long pid) {
            held = pid;
            std::this_thread::sleep_for(200ms);
            ranWhileHeld = fs::exists(marker);
            return admit;
        };
        platform::ProcessResult run = platform::RunCapture("/bin/sh", args, options);
        EXPECT_GT(held, 0);
        EXPECT_FALSE(ranWhileHeld) << admit;
        EXPECT_EQ(run.started, admit);
        EXPECT_EQ(fs::exists(marker), admit);
        if (!admit) {
            EXPECT_EQ(run.startError, "it was held back before it ran");
        }
    }
    // Its starter dies while it is held: it never runs, and ends.
    fs::remove(marker);
    // Carries the held program's pid from the forked starter back to the test.
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        platform::RunOptions options;
        options.onStarted = [&](long long pid) -> bool {
            ssize_t n = write(told[1], &pid, sizeof pid);
            // Ends the starter inside the callback, so the held program gets neither a yes nor a
            // no.
            _exit(n == sizeof pid ? 0 : 1);
        };
        platform::RunCapture("/bin/sh", args, options);
        // Reached only if the callback did not end the process; the 2 makes the status check below
        // fail.
        _exit(2);
    }
    // With the test's own write end closed, the read below sees the end of the pipe if the starter
    // dies without writing, instead of waiting forever.
    close(told[1]);
    long long held = 0;
    ASSERT_EQ(read(told[0], &held, sizeof held), static_cast<ssize_t>(sizeof held));
    close(told[0]);
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The held program is a grandchild, so waitpid cannot wait for it here. Its state is polled
    // instead, for about two seconds at most.
    for (int i = 0; i < 200 && Running(held); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(Running(held));
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ProcessRunner, StartDetachedLeavesNoZombie) {
    ASSERT_TRUE(platform::StartDetached(kChild, {"exit", "0"}));
    EXPECT_FALSE(platform::StartDetached("/nonexistent/program", {}));
    // The waiter thread reaps the child; no child of ours stays behind as a zombie.
    bool zombie = true;
    // The reaping happens at some later moment, so the check is repeated for up to about two
    // seconds.
    for (int i = 0; i < 200 && zombie; ++i) {
        std::this_thread::sleep_for(10ms);
        zombie = !ChildrenOfThisProcess(true).empty();
    }
    EXPECT_FALSE(zombie);
}

}  // namespace
