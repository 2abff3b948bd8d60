// The process runner with real child processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kChild = CHILD_PROGRAM;

TEST(ProcessRunner, CapturesALargeOutputWhole) {
    const long long size = 64LL << 20;
    platform::ProcessResult run = platform::RunCaptureBytes(kChild, {"bytes", std::to_string(size)});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 0);
    ASSERT_EQ(run.output.size(), static_cast<size_t>(size));
    auto expected = [](long long i) {
        long long inChunk = i % (1 << 16);
        return inChunk % 64 == 63 ? '\n' : static_cast<char>('a' + inChunk % 26);
    };
    for (long long i : {0LL, 1LL, 63LL, 65535LL, 65536LL, 1234567LL, size / 2 + 7, size - 2, size - 1}) {
        EXPECT_EQ(run.output[static_cast<size_t>(i)], expected(i)) << i;
    }
}

TEST(ProcessRunner, PassesEachArgumentAsItIs) {
    const std::vector<std::string> args = {
        "args", "two words", "\"quoted\"", "$(touch pwned)", "a;b", "`id`", "*", "", "Prüfung Ordner", "back\\slash",
    };
    platform::ProcessResult run = platform::RunCaptureBytes(kChild, args);
    std::string expected;
    for (size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(ProcessRunner, ProgramsInDirectoriesWithAwkwardNames) {
    fs::path base = fs::temp_directory_path() / ("runner-" + std::to_string(getpid()));
    for (const char* name : {"with blanks", "quote\"s", "$(touch pwned)", "semi;colon", "Prüfung Ordner"}) {
        fs::path dir = base / name;
        fs::create_directories(dir);
        fs::copy_file(kChild, dir / "tool.exe", fs::copy_options::overwrite_existing);
        platform::ProcessResult run = platform::RunCaptureBytes(dir / "tool.exe", {"args", (dir / "image").string()});
        EXPECT_TRUE(run.started) << name;
        EXPECT_EQ(run.output, (dir / "image").string() + "\n") << name;
    }
    EXPECT_FALSE(fs::exists(base / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    fs::remove_all(base);
}

TEST(ProcessRunner, StandardInputIsTheNullDevice) {
    platform::ProcessResult run = platform::RunCapture(kChild, {"stdin"});
    EXPECT_EQ(run.output, "<eof>");
}

TEST(ProcessRunner, ACrashKeepsWhatWasWritten) {
    platform::ProcessResult run = platform::RunCapture(kChild, {"crash"});
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.output, "partial");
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
        std::FILE* f = std::fopen((dir / "not-executable").c_str(), "w");
        std::fputs("#!/bin/sh\necho hi\n", f);
        std::fclose(f);
    }
    for (const fs::path& program : {dir / "missing.exe", dir / "not-executable", dir}) {
        platform::ProcessResult run = platform::RunCapture(program, {"-info"});
        EXPECT_FALSE(run.started) << program;
        EXPECT_EQ(run.output, "") << program;
    }
    fs::remove_all(dir);
}

TEST(ProcessRunner, AHangingRunIsCutOffWithItsChildren) {
    for (const char* mode : {"hang", "hang-child"}) {
        auto start = std::chrono::steady_clock::now();
        platform::ProcessResult run = platform::RunCapture(kChild, {mode}, 300ms);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(run.timedOut) << mode;
        EXPECT_EQ(run.exitStatus, 128 + SIGKILL) << mode;
        // Generous: the point is that it returns at all, not how fast.
        EXPECT_LT(took, 30s) << mode;
    }
    platform::ProcessResult quick = platform::RunCapture(kChild, {"exit", "0"}, 30s);
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.output, "bye");
}

TEST(ProcessRunner, StartDetachedLeavesNoZombie) {
    ASSERT_TRUE(platform::StartDetached(kChild, {"exit", "0"}));
    EXPECT_FALSE(platform::StartDetached("/nonexistent/program", {}));
    // The waiter thread reaps the child; no child of ours stays behind as a zombie.
    bool zombie = true;
    for (int i = 0; i < 200 && zombie; ++i) {
        std::this_thread::sleep_for(10ms);
        zombie = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::FILE* f = std::fopen((entry.path() / "stat").c_str(), "r");
            if (!f) continue;
            int pid = 0, ppid = 0;
            char state = 0;
            if (std::fscanf(f, "%d %*s %c %d", &pid, &state, &ppid) == 3 && ppid == getpid() && state == 'Z') {
                zombie = true;
            }
            std::fclose(f);
        }
    }
    EXPECT_FALSE(zombie);
}

}  // namespace
