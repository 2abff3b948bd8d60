// BrenlowCli: the console companion of the window program, for configuration-management engines
// that fix one disk firmware on many machines. It runs the same information query and the same
// flash as the window, with the same tool, arguments, decoding, limits, verdict and flash safety,
// and answers with an exit code and a text or JSON report (described by docs/brenlowcli.schema.json).
//
//   BrenlowCli check [--json]
//   BrenlowCli upgrade [--restart] [--json]
//   BrenlowCli --help | --version
//
// Exit codes: see cli/exit_codes.h. The log lines of the window program go to standard error, so
// that standard output holds the report alone; on a terminal, standard error also shows the
// progress of the tool's run on one line.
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
#include "app/program.h"
#include "cli/exit_codes.h"
#include "cli/terminal_progress.h"
#include "platform/interruptions.h"
#include "platform/log_file.h"
#include "platform/process.h"
#include "platform/program_directory.h"
#include "platform/text_decode.h"

#ifndef BRENLOW_VERSION
#define BRENLOW_VERSION "0"
#endif

namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kRevisionTextKept = 4096;

constexpr const char* kUsage =
    "Usage: BrenlowCli check [--json]\n"
    "       BrenlowCli upgrade [--restart] [--json]\n"
    "       BrenlowCli --help | --version\n"
    "\n"
    "check    asks the firmware tool about disk 0 and tells whether the upgrade is needed.\n"
    "upgrade  takes the machine's upgrade lock, checks, and runs the upgrade only when disk 0\n"
    "         carries the old revision and the machine is not on battery. The machine is\n"
    "         restarted only with --restart. A running upgrade cannot be interrupted.\n"
    "--json   one JSON object on standard output instead of text.\n"
    "\n"
    "Exit codes: 0 latest revision (or upgraded and restarted), 10 upgrade needed, 20 no\n"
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

// Why a run did not end as hoped: a stable code and a sentence naming the cause.
struct Failure {
    std::string code;
    std::string message;
};

// Why the tool gave no usable report, or no completed upgrade.
Failure ToolFailure(const firmware::ToolPaths& paths, const platform::ProcessResult& run, const std::string& lastLine,
                    bool upgrade) {
    std::error_code ec;
    if (!run.started) {
        if (!std::filesystem::exists(paths.tool, ec)) {
            return {"tool-missing", "The firmware tool is missing: " + Utf8(paths.tool)};
        }
        return {"tool-not-startable", "The firmware tool " + Utf8(paths.tool) + " could not be started: " +
                                          (run.startError.empty() ? "unknown reason" : run.startError)};
    }
    if (run.timedOut) {
        return {"tool-timed-out", "The firmware tool did not finish its report within " +
                                      std::to_string(firmware::kInformationTimeLimit.count()) + " seconds"};
    }
    if (upgrade && !std::filesystem::exists(paths.image, ec)) {
        return {"image-missing", "The firmware image is missing: " + Utf8(paths.image)};
    }
    if (!upgrade) {
        return {"no-revision", "The firmware tool's report has no \"Revision\"" +
                                   (lastLine.empty() ? std::string() : "; its last line: " + lastLine)};
    }
    return {"tool-failed", "The firmware tool did not report \"Upgrade completed\"" +
                               (lastLine.empty() ? std::string(" and wrote nothing") : "; its last line: " + lastLine) +
                               " (exit status " + std::to_string(run.exitStatus) + ")"};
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
    record["startTime"] = started;
    record["endTime"] = finished;
    return record;
}

// The last non-empty line of a text, for a message.
std::string LastLine(std::string_view text) {
    size_t end = text.find_last_not_of("\r\n \t");
    if (end == std::string_view::npos) return {};
    size_t start = text.find_last_of("\r\n", end);
    start = start == std::string_view::npos ? 0 : start + 1;
    return app::PlainLine(text.substr(start, end + 1 - start), 200);
}

// Keeps at most `limit` bytes of a decoded text, cut at a letter's boundary; true when cut.
bool KeepAtMost(std::string& text, size_t limit) {
    if (text.size() <= limit) return false;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return true;
}

// The report in text: one key=value line each, then each line of the tool's report behind
// "report| ", so that no report can make a line that looks like one of the companion's own.
void PrintText(const Json& report) {
    auto line = [](const char* key, const Json& value) {
        if (!value.is_null()) std::cout << key << "=" << value.get<std::string>() << "\n";
    };
    line("verdict", report["verdict"]);
    line("revision", report["revision"]);
    if (report.contains("result")) line("result", report["result"]);
    line("restart", report["restart"]);
    if (!report["error"].is_null()) {
        std::cout << "error=" << report["error"]["code"].get<std::string>() << "\n";
        std::cout << "reason=" << report["error"]["message"].get<std::string>() << "\n";
    }
    if (report["reportCut"].get<bool>()) std::cout << "report-bytes=" << report["reportBytes"].get<uint64_t>() << "\n";
    const std::string& text = report["report"].is_null() ? std::string() : report["report"].get_ref<const std::string&>();
    std::string_view rest = text;
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    if (text.empty()) return;
    for (size_t start = 0;;) {
        size_t end = rest.find('\n', start);
        std::cout << "report| " << rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)
                  << "\n";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

int Run(const Options& options) {
    const firmware::ToolPaths paths = firmware::PathsIn(app::ProgramDirectory());
    const bool upgrade = options.command == "upgrade";
    Json report;
    report["command"] = options.command;
    report["version"] = BRENLOW_VERSION;
    report["verdict"] = nullptr;
    report["revision"] = nullptr;
    report["revisionText"] = nullptr;
    if (upgrade) report["result"] = "not-started";
    report["restart"] = nullptr;
    report["error"] = nullptr;
    report["check"] = nullptr;
    report["report"] = nullptr;
    report["reportCut"] = false;
    report["reportBytes"] = 0;
    if (upgrade) report["upgrade"] = nullptr;
    int code = cli::kOk;
    int interruption = 0;
    std::string restartError;

    auto fail = [&](const Failure& failure) { report["error"] = {{"code", failure.code}, {"message", failure.message}}; };
    auto finish = [&] {
        report["exitCode"] = code;
        if (options.json) {
            std::cout << report.dump(2) << "\n";
        } else {
            PrintText(report);
        }
        std::cout.flush();
        platform::EndAsRequested(interruption);
        return code;
    };

    // An upgrade holds the machine-wide lock from before it asks the tool until the restart has
    // been decided: a check never overlaps another flash of this disk.
    app::Flash flash(paths);
    if (upgrade) {
        if (std::optional<app::FlashRefusal> refusal = flash.lock()) {
            const bool held = refusal->kind == app::FlashRefusal::Kind::LockHeld;
            code = held ? cli::kAnotherUpgradeRunning : cli::kLockUnusable;
            app::LogLine("note=" + refusal->message + " Nothing was started.");
            fail({held ? "lock-held" : "lock-unusable", refusal->message});
            return finish();
        }
    }

    // The same information query as the window's start-up check.
    const std::vector<std::string> infoArgs = firmware::InformationArguments();
    platform::RunOptions infoOptions;
    infoOptions.timeLimit = firmware::kInformationTimeLimit;
    infoOptions.keepAtMost = firmware::kReportKept;
    std::string started = Timestamp();
    platform::ProcessResult info;
    app::ProgressLines checkLines;
    {
        cli::TerminalProgress progress("Checking the firmware");
        const auto start = std::chrono::steady_clock::now();
        if (progress.shown()) infoOptions.onOutput = [&](std::string_view piece) {
            if (checkLines.feed(piece)) progress.update({std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             std::chrono::steady_clock::now() - start),
                                                         platform::DecodeSystemText(checkLines.latest()),
                                                         checkLines.percent()});
        };
        info = platform::RunCapture(paths.tool, infoArgs, infoOptions);
    }
    std::string finished = Timestamp();
    // Kept to the limit in bytes as decoded, too (an undecodable byte becomes three).
    info.cut = KeepAtMost(info.output, firmware::kReportKept) || info.cut;
    app::LogCutOutput(info, infoOptions);
    app::LogLine("commands=" + firmware::CommandLineText(paths.tool, infoArgs));
    app::LogLine("result=" + info.output);
    const std::string_view judged = info.timedOut ? std::string_view() : std::string_view(info.output);
    const firmware::Decision decision = firmware::Judge(judged);
    const bool known = decision.verdict != firmware::Verdict::NoInformation;
    app::LogCheckOutcome(info, firmware::VerdictName(decision.verdict));

    report["verdict"] = firmware::VerdictName(decision.verdict);
    report["revision"] = known ? Json(firmware::CleanRevision(judged)) : Json(nullptr);
    if (known) {
        // The stretch the window shows runs to the next "Revision" or the report's end: the report
        // itself is in "report", so this holds its start only.
        std::string shown = firmware::RevisionText(judged);
        KeepAtMost(shown, kRevisionTextKept);
        report["revisionText"] = shown;
    }
    Json check = RunRecord(paths.tool, infoArgs, info, started, finished);
    report["check"] = check;
    report["report"] = info.output;
    report["reportCut"] = info.cut;
    report["reportBytes"] = info.outputBytes;
    if (!known) fail(ToolFailure(paths, info, LastLine(info.output), false));

    code = decision.verdict == firmware::Verdict::OldRevision      ? cli::kUpgradeNeeded
           : decision.verdict == firmware::Verdict::LatestRevision ? cli::kOk
                                                                   : cli::kNoInformation;
    if (!upgrade) return finish();
    if (decision.verdict == firmware::Verdict::LatestRevision) report["result"] = "not-needed";
    if (decision.verdict != firmware::Verdict::OldRevision) return finish();

    // The same flash as the window's button: never cut off, success looked for in all of the tool's
    // output, the tool outliving this program.
    const std::vector<std::string> args = firmware::UpgradeArguments(paths);
    app::LogLine(flash.commandLine());
    started = Timestamp();
    std::variant<app::FlashOutcome, app::FlashRefusal> ran;
    {
        cli::TerminalProgress progress("Upgrading the firmware");
        ran = flash.run([&](const app::FlashProgress& now) { progress.update(now); });
    }
    finished = Timestamp();
    if (auto* refusal = std::get_if<app::FlashRefusal>(&ran)) {
        code = cli::kOnBattery;
        fail({"on-battery", refusal->message});
        return finish();
    }
    app::FlashOutcome& outcome = std::get<app::FlashOutcome>(ran);
    outcome.run.cut = KeepAtMost(outcome.run.output, app::kFlashOutputKept) || outcome.run.cut;
    interruption = outcome.interruption;
    Json record = RunRecord(paths.tool, args, outcome.run, started, finished);
    record["completed"] = outcome.completed;
    record["output"] = outcome.run.output;
    record["outputCut"] = outcome.run.cut;
    record["outputBytes"] = outcome.run.outputBytes;
    report["upgrade"] = record;
    if (!outcome.completed) {
        code = cli::kUpgradeFailed;
        report["result"] = "failed";
        fail(ToolFailure(paths, outcome.run, app::PlainLine(outcome.lastLine, 200), true));
        return finish();
    }
    report["result"] = "upgraded";
    code = cli::kRestartRequired;
    report["restart"] = "required";
    if (options.restart && !interruption) {
        // The restart comes last, once decided, while the lock is still held.
        if (app::StartRestart(&restartError)) {
            report["restart"] = "started";
            code = cli::kOk;
        } else {
            report["restart"] = "failed";
            fail({"restart-failed", "The restart command could not be started: " + restartError});
        }
    }
    app::Flash::LogRestart(options.restart && !interruption, report["restart"] == "started", restartError);
    return finish();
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
