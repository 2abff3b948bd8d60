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
        const char* state;      // the one state an engine acts on
        std::function<void(testsupport::FakeToolDirectory&)> before = {};
    };
    auto removeImage = [](testsupport::FakeToolDirectory& t) { fs::remove(t.directory() / "Orvald" / "Pellwick.fluf"); };
    // Signed, but no program the system can start.
    auto notAProgram = [](testsupport::FakeToolDirectory& t) {
        std::ofstream(t.toolPath(), std::ios::binary) << "not a program\n";
        t.sign();
    };
    const Case cases[] = {
        {kLatest, {"check"}, "", 0, "latest", 1, false, nullptr, nullptr, nullptr, "latest"},
        {kOld, {"check"}, "", 10, "upgrade-needed", 1, false, nullptr, nullptr, nullptr, "upgrade-needed"},
        {"Access denied\r\n",
         {"check"},
         "",
         20,
         "no-information",
         1,
         false,
         nullptr,
         "no-revision",
         nullptr,
         "no-information"},
        {nullptr, {"check"}, "", 70, nullptr, 0, false, nullptr, "package-invalid", nullptr, "refused"},
        {kOld,
         {"check"},
         "",
         20,
         "no-information",
         0,
         false,
         nullptr,
         "tool-not-startable",
         nullptr,
         "no-information",
         notAProgram},
        {kOld,
         {"upgrade"},
         "Writing\r\nUpgrade completed\r\n",
         cli::kRestartRequired,
         "upgrade-needed",
         2,
         false,
         "upgraded",
         nullptr,
         "required",
         "restart-pending"},
        {kOld,
         {"upgrade", "--restart"},
         "Upgrade completed\r\n",
         0,
         "upgrade-needed",
         2,
         true,
         "upgraded",
         nullptr,
         "started",
         "restart-pending"},
        {kOld,
         {"upgrade", "--restart"},
         "flash failed\r\n",
         30,
         "upgrade-needed",
         2,
         false,
         "failed",
         "tool-failed",
         nullptr,
         "upgrade-needed"},
        {kOld,
         {"upgrade"},
         "upgrade completed\r\n",
         30,
         "upgrade-needed",
         2,
         false,
         "failed",
         "tool-failed",
         nullptr,
         "upgrade-needed"},
        {kOld,
         {"upgrade"},
         "Error: cannot open firmware image\r\n",
         70,
         nullptr,
         0,
         false,
         "not-started",
         "package-invalid",
         nullptr,
         "refused",
         removeImage},
        {kLatest,
         {"upgrade", "--restart"},
         "Upgrade completed\r\n",
         0,
         "latest",
         1,
         false,
         "not-needed",
         nullptr,
         nullptr,
         "latest"},
        {"Access denied\r\n",
         {"upgrade"},
         "Upgrade completed\r\n",
         20,
         "no-information",
         1,
         false,
         "not-started",
         "no-revision",
         nullptr,
         "no-information"},
        {nullptr,
         {"upgrade"},
         "",
         70,
         nullptr,
         0,
         false,
         "not-started",
         "package-invalid",
         nullptr,
         "refused"},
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
                EXPECT_EQ(report["state"], c.state) << what;
                // A restart is due after a completed flash, unless this run started it.
                EXPECT_EQ(report["needsRestart"], c.restart && std::string(c.restart) == "required") << what;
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
                EXPECT_TRUE(has(std::string("state=") + c.state)) << run.output;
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
    EXPECT_EQ(
        run.output,
        "verdict=latest\nrevision=56240b31\nresult=not-needed\nstate=latest\npackage-version=" BRENLOW_VERSION
        "\nreport| Firmware Revision : 56240b31\n"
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
        const char* command = nullptr;  // a usage report's command (JSON)
    };
    const Case cases[] = {
        {{}, 2, ""},
        {{"bogus"}, 2, ""},
        {{"check", "--restart"}, 2, ""},
        {{"check", "check"}, 2, ""},
        {{"upgrade", "-x"}, 2, ""},
        {{"--help"}, 0, "Usage: BrenlowCli"},
        {{"--version"}, 0, "BrenlowCli "},
        // An engine that asked for JSON gets a report it can read, wherever --json stands.
        {{"--json"}, 2, "{"},
        {{"bogus", "--json"}, 2, "{"},
        {{"--json", "check", "--restart"}, 2, "{", "check"},
        {{"upgrade", "-x", "--json"}, 2, "{", "upgrade"},
        {{"--help", "--json", "--bogus"}, 2, "{"},
    };
    for (const Case& c : cases) {
        platform::ProcessResult run = Run(c.args);
        const std::string what =
            c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(run.exitStatus, c.exitCode) << what;
        EXPECT_EQ(run.output.rfind(c.starts, 0), 0u) << run.output;
        if (std::string(c.starts) == "{") {
            nlohmann::json report = nlohmann::json::parse(run.output);
            EXPECT_EQ(report["error"]["code"], "usage") << what;
            EXPECT_EQ(report["state"], "refused") << what;
            EXPECT_EQ(report["exitCode"], 2) << what;
            EXPECT_EQ(report["command"], c.command ? nlohmann::json(c.command) : nlohmann::json(nullptr))
                << what;
        }
    }
    EXPECT_TRUE(tool.calls().empty());
    // The version as JSON (no report: it is not checked against the report's schema).
    platform::ProcessResult version =
        platform::RunCaptureBytes(tool.directory() / "BrenlowCli", {"--version", "--json"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(nlohmann::json::parse(version.output), nlohmann::json({{"version", BRENLOW_VERSION}}))
        << version.output;
    // The help names every exit code there is.
    const std::string help = Run({"--help"}).output;
    for (int code : {0, 2, 10, 20, 30, 40, 50, 60, 70, 71, cli::kRestartRequired}) {
        EXPECT_NE(help.find("\n  " + std::to_string(code) + " "), std::string::npos) << code << "\n" << help;
    }
}

// What an engine acts on, from the upgrade to the restart: one state, whether a restart is due,
// the disk's model and serial number, the package's version and the revision flashed from.
TEST_F(Cli, OneStateForEnginesAcrossAFlashAndItsRestart) {
    const std::string report =
        "  Model Number      : Orvald NX-512 NVMe SSD\r\n  Serial Number     : OV2211A00427\r\n"
        "  Firmware Revision : 56230a17\r\n";
    tool.writeTool(report, "Upgrade completed\n");
    auto json = [&](std::vector<std::string> args) {
        args.push_back("--json");
        platform::ProcessResult run = Run(args);
        nlohmann::json parsed = nlohmann::json::parse(run.output);
        EXPECT_EQ(parsed["exitCode"], run.exitStatus);
        return parsed;
    };
    nlohmann::json first = json({"upgrade"});
    EXPECT_EQ(first["result"], "upgraded");
    EXPECT_EQ(first["state"], "restart-pending");
    EXPECT_EQ(first["needsRestart"], true);
    EXPECT_EQ(first["model"], "Orvald NX-512 NVMe SSD");
    EXPECT_EQ(first["serial"], "OV2211A00427");
    EXPECT_EQ(first["packageVersion"], BRENLOW_VERSION);
    EXPECT_EQ(first["revisionBefore"], "56230a17");
    EXPECT_EQ(first["lastFlash"]["revisionBefore"], "56230a17");
    EXPECT_EQ(first["lastFlash"]["packageVersion"], BRENLOW_VERSION);
    // Until the restart the tool may still report the old revision: the verdict says what it
    // reported (the upgrade, refused at once, asks nothing), the state what to do. Each command
    // says it the same way.
    for (const char* command : {"upgrade", "check", "status"}) {
        nlohmann::json again = json({command});
        EXPECT_EQ(again["exitCode"], cli::kRestartRequired) << command;
        EXPECT_EQ(again["state"], "restart-pending") << command;
        EXPECT_EQ(again["needsRestart"], true) << command;
        if (std::string(command) == "check") {
            EXPECT_EQ(again["verdict"], "upgrade-needed") << command;
        }
    }
    EXPECT_EQ(json({"upgrade"})["revisionBefore"], "56230a17");
    EXPECT_EQ(tool.calls().size(), 3u);  // the flash and its check, then the check alone
    // The restart started by this run: nothing more for the engine to restart.
    nlohmann::json restarted = json({"upgrade", "--restart"});
    EXPECT_EQ(restarted["restart"], "started");
    EXPECT_EQ(restarted["needsRestart"], false);
    EXPECT_EQ(restarted["exitCode"], cli::kRestartStarted);
    // A report without those lines has none of them.
    fs::remove(tool.directory() / "locks" / "last-flash.json");
    tool.writeTool(kLatest);
    nlohmann::json latest = json({"check"});
    EXPECT_EQ(latest["state"], "latest");
    EXPECT_TRUE(latest["model"].is_null());
    EXPECT_TRUE(latest["serial"].is_null());
    EXPECT_EQ(json({"status"})["state"], "no-information");
}

// Reached through a link (one in PATH, say), the companion uses its real folder's package; a folder
// that merely holds the link is never looked in.
TEST_F(Cli, ALinkToTheProgramUsesTheRealFolder) {
    tool.writeTool(kOld);
    const fs::path elsewhere = tool.directory().parent_path() / "bin";
    fs::create_directories(elsewhere / "Orvald");
    fs::create_symlink(tool.directory() / "BrenlowCli", elsewhere / "BrenlowCli");
    platform::ProcessResult run = platform::RunCaptureBytes(elsewhere / "BrenlowCli", {"check", "--json"});
    jsonReports.push_back(run.output);
    EXPECT_EQ(run.exitStatus, cli::kUpgradeNeeded) << run.output;
    EXPECT_EQ(nlohmann::json::parse(run.output)["check"]["tool"],
              (tool.directory() / "Orvald" / "Quillmont.exe").string());
}

// A completed flash marks the pending restart where the system's tools look (here the machine's
// state folder, the tests' stand-in for /run): once, beside what other products wrote; a link
// planted in its place is never followed.
TEST_F(Cli, ACompletedFlashMarksTheRebootRequired) {
    tool.writeTool(kOld, "Upgrade completed\n");
    const fs::path run = tool.directory() / "locks";
    std::ofstream(run / "reboot-required.pkgs") << "linux-image-amd64\n";
    EXPECT_EQ(Run({"upgrade"}).exitStatus, cli::kRestartRequired);
    EXPECT_EQ(Run({"upgrade"}).exitStatus, cli::kRestartRequired);  // refused: the restart is due
    auto text = [](const fs::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(text(run / "reboot-required"), "*** System restart required ***\n");
    EXPECT_EQ(text(run / "reboot-required.pkgs"), "linux-image-amd64\nupgrade-fw-info-tools\n");
    // Nothing is marked for a check, nor for a flash that did not complete.
    fs::remove(run / "reboot-required");
    fs::remove(run / "reboot-required.pkgs");
    fs::remove(run / "last-flash.json");
    tool.writeTool(kOld, "flash failed\n");
    EXPECT_EQ(Run({"check"}).exitStatus, cli::kUpgradeNeeded);
    EXPECT_EQ(Run({"upgrade"}).exitStatus, cli::kUpgradeFailed);
    EXPECT_FALSE(fs::exists(run / "reboot-required"));
    // A link in its place (to a file the marker must not write) is left alone; the flash's outcome
    // stands.
    const fs::path victim = tool.directory() / "victim";
    std::ofstream(victim) << "keep\n";
    fs::create_symlink(victim, run / "reboot-required");
    tool.writeTool(kOld, "Upgrade completed\n");
    EXPECT_EQ(Run({"upgrade"}).exitStatus, cli::kRestartRequired);
    EXPECT_EQ(text(victim), "keep\n");
    EXPECT_FALSE(fs::exists(run / "reboot-required.pkgs"));
}

}  // namespace
