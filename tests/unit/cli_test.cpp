// BrenlowCli as an engine runs it: a real process beside a fake tool, its exit code, its text and
// its JSON report, the machine-wide lock and the restart reaching only the recorder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/firmware.h"
#include "cli/exit_codes.h"
#include "platform/machine_lock.h"
#include "platform/process.h"
#include "tests/support/fake_tool.h"

namespace fs = std::filesystem;

namespace {

const char* const kOld = "Model : X\r\nFirmware Revision : 56230a17\r\n";
const char* const kLatest = "Model : X\r\nFirmware Revision : 56240b31\r\n";

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(BRENLOW_CLI, tool.directory() / "BrenlowCli", fs::copy_options::overwrite_existing);
        fs::create_directories(tool.directory() / "locks");
        setenv("BRENLOW_RESTART_LOG", tool.restartLog().c_str(), 1);
        setenv("BRENLOW_LOCK_DIR", (tool.directory() / "locks").c_str(), 1);
    }
    platform::ProcessResult Run(const std::vector<std::string>& args) {
        return platform::RunCaptureBytes(tool.directory() / "BrenlowCli", args);
    }
    testsupport::FakeToolDirectory tool{"fleet dir"};
};

TEST_F(Cli, ExitCodesAndReportsForEachVerdict) {
    struct Case {
        const char* report;  // null: no tool
        std::vector<std::string> args;
        const char* upgradeOutput;
        int exitCode;
        const char* verdict;
        size_t calls;
        bool restarted;
    };
    const Case cases[] = {
        {kLatest, {"check"}, "", 0, "latest", 1, false},
        {kOld, {"check"}, "", 10, "upgrade-needed", 1, false},
        {"Access denied\r\n", {"check"}, "", 20, "no-information", 1, false},
        {nullptr, {"check"}, "", 20, "no-information", 0, false},
        {kOld, {"upgrade"}, "Writing\r\nUpgrade completed\r\n", cli::kRestartRequired, "upgrade-needed", 2, false},
        {kOld, {"upgrade", "--restart"}, "Upgrade completed\r\n", 0, "upgrade-needed", 2, true},
        {kOld, {"upgrade", "--restart"}, "flash failed\r\n", 30, "upgrade-needed", 2, false},
        {kOld, {"upgrade"}, "upgrade completed\r\n", 30, "upgrade-needed", 2, false},
        {kLatest, {"upgrade", "--restart"}, "Upgrade completed\r\n", 0, "latest", 1, false},
        {"Access denied\r\n", {"upgrade"}, "Upgrade completed\r\n", 20, "no-information", 1, false},
    };
    for (const Case& c : cases) {
        for (bool json : {false, true}) {
            fs::remove(tool.directory() / "Orvald" / "calls.log");
            fs::remove(tool.restartLog());
            if (c.report) {
                tool.writeTool(c.report, c.upgradeOutput);
            } else {
                tool.removeTool();
            }
            std::vector<std::string> args = c.args;
            if (json) args.push_back("--json");
            platform::ProcessResult run = Run(args);
            const std::string what = std::string(c.report ? c.report : "(no tool)") + " " + args[0] +
                                     (json ? " --json" : "") + (args.size() > 1 ? " " + args[1] : "");
            EXPECT_EQ(run.exitStatus, c.exitCode) << what;
            EXPECT_EQ(tool.calls().size(), c.calls) << what;
            // The restart is started, not waited for: its request lands a moment later.
            for (int i = 0; i < 500 && c.restarted && tool.restartRequests().empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(tool.restartRequests(),
                      c.restarted ? std::vector<std::string>{"restart requested: -r -t 0"} : std::vector<std::string>{})
                << what;
            if (json) {
                nlohmann::json report = nlohmann::json::parse(run.output);
                EXPECT_EQ(report["verdict"], c.verdict) << what;
                EXPECT_EQ(report["exitCode"], c.exitCode) << what;
                EXPECT_EQ(report["check"]["arguments"], nlohmann::json({"-info", "disk", "0"})) << what;
                EXPECT_EQ(report["check"]["tool"], (tool.directory() / "Orvald" / "Quillmont.exe").string());
                EXPECT_EQ(report["report"], c.report ? std::string(c.report).find("Access") == 0
                                                           ? "Access denied\n"
                                                           : std::string(c.report) == kOld
                                                                 ? "Model : X\nFirmware Revision : 56230a17\n"
                                                                 : "Model : X\nFirmware Revision : 56240b31\n"
                                                     : "")
                    << what;
                EXPECT_EQ(report["upgrade"].is_object(), c.calls == 2) << what;
            } else {
                EXPECT_EQ(run.output.rfind(std::string("verdict=") + c.verdict + "\n", 0), 0u) << what << run.output;
            }
        }
    }
}

TEST_F(Cli, TheRevisionIsReported) {
    tool.writeTool(kOld);
    nlohmann::json report = nlohmann::json::parse(Run({"check", "--json"}).output);
    EXPECT_EQ(report["revision"], " : 56230a17\n");
    EXPECT_EQ(Run({"check"}).output, "verdict=upgrade-needed\nrevision= : 56230a17\n\nreport=Model : X\nFirmware "
                                     "Revision : 56230a17\n\n");
}

TEST_F(Cli, ASecondUpgradeOnTheMachineIsRefused) {
    tool.writeTool(kOld, "Upgrade completed\n");
    auto held = platform::MachineLock::Take(firmware::kUpgradeLockName).lock;
    ASSERT_TRUE(held);
    platform::ProcessResult run = Run({"upgrade", "--restart"});
    EXPECT_EQ(run.exitStatus, 40);
    // The lock comes first: not even the check runs while another upgrade holds it.
    EXPECT_TRUE(tool.calls().empty());
    EXPECT_TRUE(tool.restartRequests().empty());
    held.reset();
    EXPECT_EQ(Run({"upgrade"}).exitStatus, cli::kRestartRequired);
}

TEST_F(Cli, ArgumentsAreCheckedBeforeAnythingRuns) {
    tool.writeTool(kOld);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* starts;
    };
    const Case cases[] = {
        {{}, 2, ""},
        {{"bogus"}, 2, ""},
        {{"check", "--restart"}, 2, ""},
        {{"check", "check"}, 2, ""},
        {{"upgrade", "-x"}, 2, ""},
        {{"--help"}, 0, "Usage: BrenlowCli"},
        {{"--version"}, 0, "BrenlowCli "},
    };
    for (const Case& c : cases) {
        platform::ProcessResult run = Run(c.args);
        EXPECT_EQ(run.exitStatus, c.exitCode) << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(run.output.rfind(c.starts, 0), 0u) << run.output;
    }
    EXPECT_TRUE(tool.calls().empty());
}

}  // namespace
