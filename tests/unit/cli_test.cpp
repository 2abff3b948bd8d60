// BrenlowCli as an engine runs it: a real process beside a fake tool, its exit code, its text and
// its JSON report, the machine-wide lock and the restart reaching only the recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/firmware.h"
#include "app/flash_record.h"
#include "platform/process_identity.h"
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
        std::ofstream(tool.directory() / "Orvald" / "Pellwick.fluf") << "image";
        setenv("BRENLOW_RESTART_LOG", tool.restartLog().c_str(), 1);
        setenv("BRENLOW_LOCK_DIR", (tool.directory() / "locks").c_str(), 1);
        // A machine on mains power, whatever this one runs on.
        fs::create_directories(tool.directory() / "power" / "AC");
        std::ofstream(tool.directory() / "power" / "AC" / "type") << "Mains\n";
        std::ofstream(tool.directory() / "power" / "AC" / "online") << "1\n";
        setenv("BRENLOW_POWER_SUPPLY_DIR", (tool.directory() / "power").c_str(), 1);
    }
    // Every JSON report a test made is checked against the published schema.
    void TearDown() override {
        if (jsonReports.empty()) return;
        std::vector<std::string> args = {JSON_SCHEMA_CHECK, JSON_SCHEMA};
        for (size_t i = 0; i < jsonReports.size(); ++i) {
            fs::path file = tool.directory() / ("report-" + std::to_string(i) + ".json");
            std::ofstream(file, std::ios::binary) << jsonReports[i];
            args.push_back(file.string());
        }
        platform::ProcessResult check = platform::RunCaptureBytes(PYTHON3, args);
        EXPECT_EQ(check.exitStatus, 0) << check.output;
    }
    platform::ProcessResult Run(const std::vector<std::string>& args) {
        platform::ProcessResult run = platform::RunCaptureBytes(tool.directory() / "BrenlowCli", args);
        if (std::find(args.begin(), args.end(), "--json") != args.end()) jsonReports.push_back(run.output);
        return run;
    }
    testsupport::FakeToolDirectory tool{"fleet dir"};
    std::vector<std::string> jsonReports;
};

TEST_F(Cli, ExitCodesAndReportsForEachVerdict) {
    struct Case {
        const char* report;  // null: no tool
        std::vector<std::string> args;
        const char* upgradeOutput;
        int exitCode;
        const char* verdict;  // null: none (the tool did not run)
        size_t calls;
        bool restarted;
        const char* result;     // null: none (check)
        const char* errorCode;  // null: no error
        const char* restart;    // null: none
        std::function<void(testsupport::FakeToolDirectory&)> before = {};
    };
    auto removeImage = [](testsupport::FakeToolDirectory& t) { fs::remove(t.directory() / "Orvald" / "Pellwick.fluf"); };
    // Signed, but no program the system can start.
    auto notAProgram = [](testsupport::FakeToolDirectory& t) {
        std::ofstream(t.toolPath(), std::ios::binary) << "not a program\n";
        t.sign();
    };
    const Case cases[] = {
        {kLatest, {"check"}, "", 0, "latest", 1, false, nullptr, nullptr, nullptr},
        {kOld, {"check"}, "", 10, "upgrade-needed", 1, false, nullptr, nullptr, nullptr},
        {"Access denied\r\n", {"check"}, "", 20, "no-information", 1, false, nullptr, "no-revision", nullptr},
        {nullptr, {"check"}, "", 70, nullptr, 0, false, nullptr, "package-invalid", nullptr},
        {kOld, {"check"}, "", 20, "no-information", 0, false, nullptr, "tool-not-startable", nullptr, notAProgram},
        {kOld, {"upgrade"}, "Writing\r\nUpgrade completed\r\n", cli::kRestartRequired, "upgrade-needed", 2, false,
         "upgraded", nullptr, "required"},
        {kOld, {"upgrade", "--restart"}, "Upgrade completed\r\n", 0, "upgrade-needed", 2, true, "upgraded", nullptr,
         "started"},
        {kOld, {"upgrade", "--restart"}, "flash failed\r\n", 30, "upgrade-needed", 2, false, "failed", "tool-failed",
         nullptr},
        {kOld, {"upgrade"}, "upgrade completed\r\n", 30, "upgrade-needed", 2, false, "failed", "tool-failed", nullptr},
        {kOld, {"upgrade"}, "Error: cannot open firmware image\r\n", 70, nullptr, 0, false, "not-started",
         "package-invalid", nullptr, removeImage},
        {kLatest, {"upgrade", "--restart"}, "Upgrade completed\r\n", 0, "latest", 1, false, "not-needed", nullptr,
         nullptr},
        {"Access denied\r\n", {"upgrade"}, "Upgrade completed\r\n", 20, "no-information", 1, false, "not-started",
         "no-revision", nullptr},
        {nullptr, {"upgrade"}, "", 70, nullptr, 0, false, "not-started", "package-invalid", nullptr},
    };
    for (const Case& c : cases) {
        for (bool json : {false, true}) {
            fs::remove(tool.directory() / "Orvald" / "calls.log");
            fs::remove(tool.restartLog());
            // Each case on a machine of its own: no earlier flash awaits its restart.
            fs::remove(tool.directory() / "locks" / "last-flash.json");
            std::ofstream(tool.directory() / "Orvald" / "Pellwick.fluf") << "image";
            if (c.report) {
                tool.writeTool(c.report, c.upgradeOutput);
            } else {
                tool.removeTool();
            }
            if (c.before) c.before(tool);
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
            const bool known = c.verdict && std::string(c.verdict) != "no-information";
            if (json) {
                nlohmann::json report = nlohmann::json::parse(run.output);
                EXPECT_EQ(report["verdict"], c.verdict ? nlohmann::json(c.verdict) : nlohmann::json(nullptr)) << what;
                EXPECT_EQ(report["exitCode"], c.exitCode) << what;
                if (c.verdict) {
                    EXPECT_EQ(report["check"]["arguments"], nlohmann::json({"-info", "disk", "0"})) << what;
                    // The path the user's folder shows, whatever copy of it ran.
                    EXPECT_EQ(report["check"]["tool"], (tool.directory() / "Orvald" / "Quillmont.exe").string());
                } else {
                    EXPECT_TRUE(report["check"].is_null()) << what;
                }
                EXPECT_EQ(report["revision"], known ? nlohmann::json(std::string(c.report) == kOld ? "56230a17" : "56240b31")
                                                    : nlohmann::json(nullptr))
                    << what;
                EXPECT_EQ(report.contains("result"), c.result != nullptr) << what;
                if (c.result) {
                    EXPECT_EQ(report["result"], c.result) << what;
                }
                EXPECT_EQ(report["restart"], c.restart ? nlohmann::json(c.restart) : nlohmann::json(nullptr)) << what;
                if (c.errorCode) {
                    EXPECT_EQ(report["error"]["code"], c.errorCode) << what;
                    EXPECT_FALSE(report["error"]["message"].get<std::string>().empty()) << what;
                } else {
                    EXPECT_TRUE(report["error"].is_null()) << what << report["error"];
                }
                EXPECT_EQ(report["upgrade"].is_object(), c.calls == 2) << what;
            } else {
                if (c.verdict) {
                    EXPECT_EQ(run.output.rfind(std::string("verdict=") + c.verdict + "\n", 0), 0u) << what << run.output;
                }
                auto has = [&](const std::string& line) { return ("\n" + run.output).find("\n" + line + "\n") != std::string::npos; };
                if (known) {
                    EXPECT_TRUE(has(std::string("revision=") + (std::string(c.report) == kOld ? "56230a17" : "56240b31")))
                        << run.output;
                }
                if (c.result) {
                    EXPECT_TRUE(has(std::string("result=") + c.result)) << run.output;
                }
                if (c.errorCode) {
                    EXPECT_TRUE(has(std::string("error=") + c.errorCode)) << run.output;
                    EXPECT_NE(run.output.find("\nreason="), std::string::npos) << run.output;
                }
            }
        }
    }
}

TEST_F(Cli, FailuresSayWhy) {
    tool.writeTool(kOld, "Writing firmware ... 40%\r\nError: flash verify failed at block 7\r\n\r\n");
    nlohmann::json report = nlohmann::json::parse(Run({"upgrade", "--json"}).output);
    EXPECT_NE(report["error"]["message"].get<std::string>().find("Error: flash verify failed at block 7"), std::string::npos)
        << report["error"];
    // A package that fails its check names the file and the reason, for both commands.
    fs::remove(tool.directory() / "Orvald" / "Pellwick.fluf");
    for (const char* command : {"check", "upgrade"}) {
        report = nlohmann::json::parse(Run({command, "--json"}).output);
        EXPECT_EQ(report["error"]["code"], "package-invalid") << command;
        EXPECT_EQ(report["error"]["file"], "Pellwick.fluf") << command;
        EXPECT_EQ(report["error"]["reason"], "missing") << command;
        EXPECT_EQ(report["error"]["message"],
                  "The firmware tool or image beside this program is damaged or has been changed (Pellwick.fluf: "
                  "missing). Get the program again from its publisher.")
            << command;
    }
}

TEST_F(Cli, AReportCannotFakeTheCompanionsOwnLines) {
    tool.writeTool("Firmware Revision : 56240b31\nresult=upgraded\nerror=none\nupgrade=completed\n");
    platform::ProcessResult run = Run({"upgrade"});
    EXPECT_EQ(run.output,
              "verdict=latest\nrevision=56240b31\nresult=not-needed\nreport| Firmware Revision : 56240b31\n"
              "report| result=upgraded\nreport| error=none\nreport| upgrade=completed\n");
}

TEST_F(Cli, ASecondUpgradeOnTheMachineIsRefused) {
    tool.writeTool(kOld, "Upgrade completed\n");
    // A flash runs: its keeper (this process here) holds the lock and its record says it started.
    auto held = platform::MachineLock::Take(firmware::kUpgradeLockName).lock;
    ASSERT_TRUE(held);
    app::FlashRecord running;
    running.startedAt = app::SecondsNow() - 42;
    running.boot = platform::BootIdentity();
    running.keeper = platform::ThisProcessIdentity();
    running.percent = 42;
    running.line = "Writing firmware ... 42%";
    ASSERT_TRUE(app::SaveFlashRecord(running, false));
    for (const char* command : {"upgrade", "check"}) {
        platform::ProcessResult run = Run({command, "--json"});
        EXPECT_EQ(run.exitStatus, 40) << command;
        nlohmann::json report = nlohmann::json::parse(run.output);
        // The reason tells how far the running flash is.
        const std::string reason = report["error"]["message"].get<std::string>();
        EXPECT_NE(reason.find("42%"), std::string::npos) << reason;
        EXPECT_NE(reason.find("Writing firmware ... 42%"), std::string::npos) << reason;
        EXPECT_EQ(report["lastFlash"]["running"], true);
    }
    // Not even the check runs while another upgrade holds the machine.
    EXPECT_TRUE(tool.calls().empty());
    EXPECT_TRUE(tool.restartRequests().empty());
    held.reset();
    // The keeper that wrote the record has gone without ending it (a process of this number that
    // started at another time is another process): an interrupted flash, which blocks nothing.
    running.keeper = "1 0";
    ASSERT_TRUE(app::SaveFlashRecord(running, false));
    platform::ProcessResult status = Run({"status", "--json"});
    EXPECT_EQ(nlohmann::json::parse(status.output)["lastFlash"]["interrupted"], true);
    EXPECT_EQ(Run({"upgrade"}).exitStatus, cli::kRestartRequired);
}

TEST_F(Cli, AnUpgradeWaitsForACheckThatHoldsTheLock) {
    tool.writeTool(kOld, "Upgrade completed\n");
    // A check holds the lock (no flash recorded): the keeper waits for it instead of refusing.
    auto held = platform::MachineLock::Take(firmware::kUpgradeLockName).lock;
    ASSERT_TRUE(held);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        held.reset();
    });
    platform::ProcessResult run = Run({"upgrade", "--json"});
    release.join();
    EXPECT_EQ(run.exitStatus, cli::kRestartRequired) << run.output;
    EXPECT_EQ(tool.calls().size(), 2u);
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
