// BrenlowCli: the console companion of the window program, for configuration-management engines
// that fix one disk firmware on many machines. It runs the same information query and the same
// upgrade as the window, with the same tool, arguments, decoding, limits and verdict, and answers
// with an exit code and a text or JSON report.
//
//   BrenlowCli check [--json]
//   BrenlowCli upgrade [--restart] [--json]
//   BrenlowCli --help | --version
//
// Exit codes: see cli/exit_codes.h. The log lines of the window program go to standard error, so
// that standard output holds the report alone.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/firmware.h"
#include "app/program.h"
#include "cli/exit_codes.h"
#include "platform/log_file.h"
#include "platform/machine_lock.h"
#include "platform/process.h"
#include "platform/program_directory.h"

#ifndef BRENLOW_VERSION
#define BRENLOW_VERSION "0"
#endif

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kUsage =
    "Usage: BrenlowCli check [--json]\n"
    "       BrenlowCli upgrade [--restart] [--json]\n"
    "       BrenlowCli --help | --version\n"
    "\n"
    "check    asks the firmware tool about disk 0 and tells whether the upgrade is needed.\n"
    "upgrade  checks first; runs the upgrade only when disk 0 carries the old revision. The machine\n"
    "         is restarted only with --restart.\n"
    "--json   one JSON object on standard output instead of text.\n"
    "\n"
    "Exit codes: 0 latest revision (or restarted after an upgrade), 10 upgrade needed, 20 no\n"
    "information, 30 upgrade failed, 40 another upgrade is running on this machine, 3010 upgraded,\n"
    "restart required (194 outside Windows), 2 wrong arguments.\n";

struct Options {
    std::string command;
    bool json = false;
    bool restart = false;
};

std::string Timestamp() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string Utf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

const char* VerdictName(firmware::Verdict verdict) {
    switch (verdict) {
        case firmware::Verdict::OldRevision:
            return "upgrade-needed";
        case firmware::Verdict::LatestRevision:
            return "latest";
        case firmware::Verdict::NoInformation:
            break;
    }
    return "no-information";
}

// The result of a run of the tool, for the report.
Json RunRecord(const std::filesystem::path& tool, const std::vector<std::string>& args,
               const platform::ProcessResult& run, const std::string& started, const std::string& finished) {
    Json record;
    record["tool"] = Utf8(tool);
    record["arguments"] = args;
    record["started"] = run.started;
    record["exitStatus"] = run.started ? Json(run.exitStatus) : Json(nullptr);
    record["timedOut"] = run.timedOut;
    record["outputCut"] = run.cut;
    record["startTime"] = started;
    record["endTime"] = finished;
    return record;
}

int Run(const Options& options) {
    const firmware::ToolPaths paths = firmware::PathsIn(app::ProgramDirectory());
    Json report;
    report["command"] = options.command;

    // The same information query as the window's start-up check.
    const std::vector<std::string> infoArgs = firmware::InformationArguments();
    platform::RunOptions infoOptions;
    infoOptions.timeLimit = firmware::kInformationTimeLimit;
    std::string started = Timestamp();
    platform::ProcessResult info = platform::RunCapture(paths.tool, infoArgs, infoOptions);
    std::string finished = Timestamp();
    app::LogCutOutput(info, infoOptions);
    app::LogLine("commands=" + firmware::CommandLineText(paths.tool, infoArgs));
    app::LogLine("result=" + info.output);
    const std::string_view judged = info.timedOut ? std::string_view() : std::string_view(info.output);
    const firmware::Decision decision = firmware::Judge(judged);
    const bool known = decision.verdict != firmware::Verdict::NoInformation;

    report["verdict"] = VerdictName(decision.verdict);
    report["revision"] = known ? Json(firmware::RevisionText(judged)) : Json(nullptr);
    report["check"] = RunRecord(paths.tool, infoArgs, info, started, finished);
    report["report"] = info.output;

    int code = decision.verdict == firmware::Verdict::OldRevision      ? cli::kUpgradeNeeded
               : decision.verdict == firmware::Verdict::LatestRevision ? cli::kOk
                                                                       : cli::kNoInformation;
    std::string upgradeLine;
    std::string restart;  // "required", "started", or empty when no upgrade completed
    if (options.command == "upgrade" && decision.verdict == firmware::Verdict::OldRevision) {
        std::unique_ptr<platform::MachineLock> lock = platform::MachineLock::TryTake(firmware::kUpgradeLockName);
        if (!lock) {
            code = cli::kAnotherUpgradeRunning;
            report["upgrade"] = "another upgrade is running on this machine";
            upgradeLine = "upgrade=not started: another upgrade is running on this machine";
        } else {
            // The same upgrade as the window's button: never cut off, success looked for in all of
            // the tool's output.
            const std::vector<std::string> args = firmware::UpgradeArguments(paths);
            app::LogLine(firmware::CommandLineText(paths.tool, args));
            platform::RunOptions upgradeOptions;
            upgradeOptions.watchFor = firmware::kUpgradeSucceeded;
            started = Timestamp();
            platform::ProcessResult upgrade = platform::RunCapture(paths.tool, args, upgradeOptions);
            finished = Timestamp();
            app::LogCutOutput(upgrade, upgradeOptions);
            Json record = RunRecord(paths.tool, args, upgrade, started, finished);
            record["completed"] = upgrade.markerFound;
            record["output"] = upgrade.output;
            report["upgrade"] = record;
            if (!upgrade.markerFound) {
                code = cli::kUpgradeFailed;
                upgradeLine = "upgrade=failed";
            } else {
                upgradeLine = "upgrade=completed";
                code = cli::kRestartRequired;
                restart = "required";
                if (options.restart) {
                    restart = "started";
                    code = cli::kOk;
                }
            }
        }
    }
    report["restart"] = restart.empty() ? Json(nullptr) : Json(restart);
    report["exitCode"] = code;

    if (options.json) {
        std::cout << report.dump(2) << "\n";
    } else {
        std::cout << "verdict=" << VerdictName(decision.verdict) << "\n";
        if (known) std::cout << "revision=" << firmware::RevisionText(judged) << "\n";
        std::cout << "report=" << info.output << "\n";
        if (!upgradeLine.empty()) std::cout << upgradeLine << "\n";
        if (!restart.empty()) std::cout << "restart=" << restart << "\n";
    }
    std::cout.flush();
    // The restart comes last, once everything has been said.
    if (restart == "started" && !app::StartRestart()) {
        std::cerr << "BrenlowCli: the restart command could not be started\n";
        return cli::kRestartRequired;
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit below the log file's size fails that write; it never ends the check.
    platform::KeepFileSizeLimitFromEndingTheProcess();
    Options options;
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--restart") {
            options.restart = true;
        } else if ((arg == "check" || arg == "upgrade") && options.command.empty()) {
            options.command = arg;
        } else {
            std::cerr << "BrenlowCli: unknown argument '" << arg << "'\n\n" << kUsage;
            return cli::kUsageError;
        }
    }
    if (help) {
        std::cout << kUsage;
        return cli::kOk;
    }
    if (version) {
        std::cout << "BrenlowCli " << BRENLOW_VERSION << "\n";
        return cli::kOk;
    }
    if (options.command.empty() || (options.restart && options.command != "upgrade")) {
        std::cerr << (options.command.empty() ? "BrenlowCli: no command given\n\n"
                                              : "BrenlowCli: --restart goes with upgrade only\n\n")
                  << kUsage;
        return cli::kUsageError;
    }
    try {
        app::SetProgramDirectory(platform::ThisProgramDirectory(argc > 0 ? argv[0] : nullptr));
        app::SetLogStream(stderr);
        return Run(options);
    } catch (const std::exception& e) {
        std::cerr << "BrenlowCli: " << e.what() << "\n";
        return cli::kNoInformation;
    }
}
