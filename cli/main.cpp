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
#include <variant>
#include <vector>

#include "app/firmware.h"
#include "app/flash.h"
#include "platform/interruptions.h"
#include "app/program.h"
#include "cli/exit_codes.h"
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
    "information, 30 upgrade failed, 40 another upgrade is running on this machine, 50 the upgrade\n"
    "lock cannot be used, 60 on battery power, 3010 upgraded, restart required (194 outside\n"
    "Windows), 2 wrong arguments.\n";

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

    // An upgrade holds the machine-wide lock from before it asks the tool until the restart has
    // been decided: a check never overlaps another machine's flash of this disk.
    app::Flash flash(paths);
    if (options.command == "upgrade") {
        if (std::optional<app::FlashRefusal> refusal = flash.lock()) {
            const int code = refusal->kind == app::FlashRefusal::Kind::LockHeld ? cli::kAnotherUpgradeRunning
                                                                                 : cli::kLockUnusable;
            app::LogLine("note=" + refusal->message + " Nothing was started.");
            report["upgrade"] = refusal->message;
            report["exitCode"] = code;
            if (options.json) {
                std::cout << report.dump(2) << "\n";
            } else {
                std::cout << "upgrade=not started: " << refusal->message << "\n";
            }
            std::cout.flush();
            return code;
        }
    }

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
    app::LogCheckOutcome(info, VerdictName(decision.verdict));

    report["verdict"] = VerdictName(decision.verdict);
    report["revision"] = known ? Json(firmware::RevisionText(judged)) : Json(nullptr);
    report["check"] = RunRecord(paths.tool, infoArgs, info, started, finished);
    report["report"] = info.output;

    int code = decision.verdict == firmware::Verdict::OldRevision      ? cli::kUpgradeNeeded
               : decision.verdict == firmware::Verdict::LatestRevision ? cli::kOk
                                                                       : cli::kNoInformation;
    std::string upgradeLine;
    std::string restart;  // "required", "started", or empty when no upgrade completed
    int interruption = 0;
    if (options.command == "upgrade" && decision.verdict == firmware::Verdict::OldRevision) {
        // The same upgrade as the window's button: never cut off, success looked for in all of
        // the tool's output, the tool outliving this program.
        const std::vector<std::string> args = firmware::UpgradeArguments(paths);
        app::LogLine(flash.commandLine());
        started = Timestamp();
        std::variant<app::FlashOutcome, app::FlashRefusal> ran = flash.run();
        finished = Timestamp();
        if (auto* refusal = std::get_if<app::FlashRefusal>(&ran)) {
            code = cli::kOnBattery;
            report["upgrade"] = refusal->message;
            upgradeLine = "upgrade=not started: " + refusal->message;
        } else {
            const app::FlashOutcome& upgrade = std::get<app::FlashOutcome>(ran);
            interruption = upgrade.interruption;
            Json record = RunRecord(paths.tool, args, upgrade.run, started, finished);
            record["completed"] = upgrade.completed;
            record["output"] = upgrade.run.output;
            report["upgrade"] = record;
            if (!upgrade.completed) {
                code = cli::kUpgradeFailed;
                upgradeLine = "upgrade=failed";
            } else {
                upgradeLine = "upgrade=completed";
                code = cli::kRestartRequired;
                restart = "required";
                if (options.restart && !interruption) {
                    restart = "started";
                    code = cli::kOk;
                }
            }
        }
    }
    // The restart comes last, once decided; its outcome is part of the report.
    std::string restartError;
    if (restart == "started" && !app::StartRestart(&restartError)) {
        restart = "failed";
        code = cli::kRestartRequired;
    }
    if (!restart.empty()) app::Flash::LogRestart(restart != "required", restart == "started", restartError);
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
    if (restart == "failed") std::cerr << "BrenlowCli: the restart command could not be started: " << restartError << "\n";
    platform::EndAsRequested(interruption);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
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
