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
#include <thread>
#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "app/events.h"
#include "app/firmware.h"
#include "app/flash.h"
#include "app/program.h"
#include "cli/exit_codes.h"
#include "cli/terminal_progress.h"
#include "app/keeper.h"
#include "platform/console.h"
#include "platform/interruptions.h"
#include "platform/machine_lock.h"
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
    "       BrenlowCli status [--json]\n"
    "       BrenlowCli --help | --version\n"
    "\n"
    "check    asks the firmware tool about disk 0 and tells whether the upgrade is needed.\n"
    "upgrade  has the flash keeper take the machine's upgrade lock, check again, and run the\n"
    "         upgrade only when disk 0 carries the old revision, no upgraded firmware awaits its\n"
    "         restart and the machine is not on battery. The machine is restarted only with\n"
    "         --restart. A running upgrade cannot be interrupted; it goes on when this ends.\n"
    "status   tells whether an upgrade runs now and how the last one ended.\n"
    "--json   one JSON object on standard output instead of text.\n"
    "\n"
    "Exit codes: 0 latest revision (or upgraded and restarted), 10 upgrade needed, 20 no\n"
    "information, 30 upgrade failed, 40 another upgrade is running on this machine, 50 the upgrade\n"
    "lock cannot be used, 60 on battery power, 3010 upgraded, restart required or pending (194\n"
    "outside Windows), 2 wrong arguments.\n";

struct Options {
    std::string command;
    bool json = false;
    bool restart = false;
};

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

// The record of the last flash, for reports: null when there is none.
Json LastFlashJson(const app::FlashState& state) {
    if (state.kind == app::FlashState::Kind::None) return nullptr;
    const app::FlashRecord& r = state.record;
    Json last;
    last["started"] = app::UtcText(r.startedAt);
    last["ended"] = r.endedAt ? Json(app::UtcText(*r.endedAt)) : Json(nullptr);
    last["running"] = state.kind == app::FlashState::Kind::Running;
    last["interrupted"] = state.kind == app::FlashState::Kind::Interrupted;
    last["completed"] = r.completed;
    last["exitStatus"] = r.exitStatus ? Json(*r.exitStatus) : Json(nullptr);
    last["restartStarted"] = r.restartStarted;
    last["restartPending"] = state.restartPending;
    return last;
}

// The record's state, with a note in the log when it cannot be read.
app::FlashState FlashStateNow() {
    app::FlashState state = app::ReadFlashState();
    if (!state.note.empty()) app::LogLine("note=" + state.note + "; it is taken as no record");
    return state;
}

// A report's common start.
Json NewReport(const Options& options) {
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
    report["lastFlash"] = nullptr;
    return report;
}

void Fail(Json& report, const Failure& failure) {
    report["error"] = {{"code", failure.code}, {"message", failure.message}};
}

// Prints the report (JSON or text). Paths and texts that are not UTF-8 (a folder named in another
// character set) have each bad byte replaced by U+FFFD: the report is always valid JSON.
int Finish(const Options& options, Json& report, int code, int interruption = 0) {
    report["exitCode"] = code;
    if (options.json) {
        std::cout << report.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    } else {
        PrintText(report);
    }
    std::cout.flush();
    platform::EndAsRequested(interruption);
    return code;
}

// Puts a check's run into the report and judges it: the exit code of a check.
int TakeCheck(Json& report, const firmware::ToolPaths& paths, app::CheckRun check, firmware::Verdict* verdict) {
    const std::vector<std::string> infoArgs = firmware::InformationArguments();
    platform::ProcessResult& info = check.run;
    // Kept to the limit in bytes as decoded, too (an undecodable byte becomes three).
    info.cut = KeepAtMost(info.output, firmware::kReportKept) || info.cut;
    const std::string_view judged =
        info.timedOut || info.stopped ? std::string_view() : std::string_view(info.output);
    const firmware::Decision decision = firmware::Judge(judged);
    const bool known = decision.verdict != firmware::Verdict::NoInformation;
    report["verdict"] = firmware::VerdictName(decision.verdict);
    report["revision"] = known ? Json(firmware::CleanRevision(judged)) : Json(nullptr);
    if (known) {
        // The stretch the window shows runs to the next "Revision" or the report's end: the report
        // itself is in "report", so this holds its start only.
        std::string shown = firmware::RevisionText(judged);
        KeepAtMost(shown, kRevisionTextKept);
        report["revisionText"] = shown;
    }
    report["check"] = RunRecord(paths.tool, infoArgs, info, app::UtcText(check.startedAt), app::UtcText(check.endedAt));
    report["report"] = info.output;
    report["reportCut"] = info.cut;
    report["reportBytes"] = info.outputBytes;
    if (!known) Fail(report, ToolFailure(paths, info, LastLine(info.output), false));
    *verdict = decision.verdict;
    return decision.verdict == firmware::Verdict::OldRevision      ? cli::kUpgradeNeeded
           : decision.verdict == firmware::Verdict::LatestRevision ? cli::kOk
                                                                   : cli::kNoInformation;
}

// The error of a package that failed its check (which file, and why), or that could not be
// checked on this computer; the exit code.
int PackageInvalid(Json& report, const package::Problem& problem) {
    report["error"] = {{"code", problem.here ? "package-unchecked" : "package-invalid"},
                       {"message", package::DamagedMessage(problem)},
                       {"file", problem.file},
                       {"reason", problem.reason}};
    return problem.here ? cli::kPackageUnchecked : cli::kPackageInvalid;
}

// The exit code and error of a flash that runs now (another front end's).
int RunningFlash(Json& report, const app::FlashState& state) {
    const app::FlashRefusal refusal = app::RunningFlashRefusal(state.record);
    app::LogLine("note=" + refusal.message + " Nothing was started.");
    Fail(report, {"lock-held", refusal.message});
    return cli::kAnotherUpgradeRunning;
}

// The information query, as the window's start-up check runs it: under the machine-wide lock, so
// that it never talks to the disk during a flash (a check that holds the lock is waited for).
int RunCheck(const Options& options) {
    const firmware::ToolPaths paths = firmware::PathsIn(app::ProgramDirectory());
    Json report = NewReport(options);
    FlashStateNow();  // notes a record that cannot be read
    app::LockWait wait = app::TakeLockAfterChecks();
    switch (wait.outcome) {
        case app::LockWait::Outcome::Taken:
            break;
        case app::LockWait::Outcome::FlashRunning:
            report["lastFlash"] = LastFlashJson(wait.state);
            return Finish(options, report, RunningFlash(report, wait.state));
        case app::LockWait::Outcome::Unusable:
            // No flash can start either: the keeper needs the same lock.
            app::LogLine("note=the firmware upgrade lock cannot be used (" + wait.reason + "); the check runs without it");
            break;
        case app::LockWait::Outcome::Held:
            app::LogLine(std::string("note=") + app::kLockHeldMessage);
            Fail(report, {"lock-held", app::kLockHeldMessage});
            return Finish(options, report, cli::kAnotherUpgradeRunning);
    }
    std::unique_ptr<platform::MachineLock> lock = std::move(wait.lock);

    const std::vector<std::string> infoArgs = firmware::InformationArguments();
    platform::RunOptions infoOptions;
    infoOptions.timeLimit = firmware::kInformationTimeLimit;
    infoOptions.keepAtMost = firmware::kReportKept;
    // Only a checked copy of the tool runs.
    const app::CheckedPackage checked = app::CheckPackage(paths, app::PackageUse::Check);
    if (!checked.verified) {
        lock.reset();
        const int code = PackageInvalid(report, *checked.problem);
        report["lastFlash"] = LastFlashJson(app::ReadFlashState());
        return Finish(options, report, code);
    }
    app::CheckRun check;
    app::ProgressLines checkLines;
    int interruption = 0;
    {
        // Asked to end meanwhile: the tool is stopped with what it started, then the companion
        // ends as it was asked, the lock given back.
        platform::DeferredInterruptions deferred("");
        infoOptions.stopRequested = [] { return platform::DeferredInterruptions::Pending() != 0; };
        cli::TerminalProgress progress("Checking the firmware");
        const auto start = std::chrono::steady_clock::now();
        if (progress.shown()) infoOptions.onOutput = [&](std::string_view piece) {
            if (checkLines.feed(piece)) progress.update({std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             std::chrono::steady_clock::now() - start),
                                                         platform::DecodeSystemText(checkLines.latest()),
                                                         checkLines.percent()});
        };
        check.startedAt = app::SecondsNow();
        check.run = platform::RunCapture(checked.run.tool, infoArgs, infoOptions);
        check.endedAt = app::SecondsNow();
    }
    interruption = platform::DeferredInterruptions::Pending();
    lock.reset();
    if (interruption) platform::EndAsRequested(interruption);
    app::LogCutOutput(check.run, infoOptions);
    app::LogLine("commands=" + firmware::CommandLineText(paths.tool, infoArgs));
    app::LogLine("result=" + check.run.output);
    firmware::Verdict verdict;
    int code = TakeCheck(report, paths, check, &verdict);
    app::LogCheckOutcome(check.run, firmware::VerdictName(verdict));
    const app::FlashState state = app::ReadFlashState();
    report["lastFlash"] = LastFlashJson(state);
    if (state.restartPending) {
        // The upgraded firmware takes effect at the restart; until then the tool may still report
        // the old revision.
        report["restart"] = "pending";
        code = cli::kRestartRequired;
    }
    return Finish(options, report, code);
}

// The upgrade: the keeper checks once more under the lock and flashes only for the old revision;
// this program follows it and reports.
int RunUpgrade(const Options& options) {
    const firmware::ToolPaths paths = firmware::PathsIn(app::ProgramDirectory());
    Json report = NewReport(options);
    int code = cli::kOk;
    std::string restartError;
    auto restart = [&] {
        // The restart comes last, once decided.
        if (app::StartRestart(&restartError)) {
            report["restart"] = "started";
            code = cli::kOk;
        } else {
            report["restart"] = "failed";
            Fail(report, {"restart-failed", "The restart command could not be started: " + restartError});
        }
        app::LogRestart(true, report["restart"] == "started", restartError);
    };

    app::FlashState state = FlashStateNow();
    if (state.kind == app::FlashState::Kind::Running) {
        report["lastFlash"] = LastFlashJson(state);
        app::ReportFlashRefused(app::RunningFlashRefusal(state.record));
        return Finish(options, report, RunningFlash(report, state));
    }

    std::optional<cli::TerminalProgress> progress;
    app::KeeperEvents events;
    events.onLine = [](std::string_view line) { app::LogStreamLine(line); };
    events.onChecked = [&](const app::CheckRun& check) {
        progress.reset();
        if (check.run.cut) {
            app::LogStreamLine("note=the tool wrote " + std::to_string(check.run.outputBytes) + " bytes; only the first " +
                               std::to_string(firmware::kReportKept) + " were kept");
        }
        app::LogStreamLine("commands=" + firmware::CommandLineText(paths.tool, firmware::InformationArguments()));
        app::LogStreamLine("result=" + check.run.output);
    };
    events.onFlashStarted = [&] {
        app::LogLine(app::UpgradeCommandLine(paths));
        progress.emplace("Upgrading the firmware");
    };
    events.onProgress = [&](const app::FlashProgress& now) {
        if (progress) progress->update(now);
    };
    events.onToolError = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    };
    app::KeeperReport ran;
    {
        // While the keeper checks and flashes, a request to end this program waits for the outcome.
        platform::DeferredInterruptions deferred(app::kNotInterruptibleNotice);
        progress.emplace("Checking the firmware");
        ran = app::FlashInKeeper(app::ProgramDirectory(), events);
        progress.reset();
    }
    // Read once the handlers are back: a request from here on ends the program at once.
    const int interruption = platform::DeferredInterruptions::Pending();

    firmware::Verdict verdict = firmware::Verdict::NoInformation;
    if (ran.check) code = TakeCheck(report, paths, *ran.check, &verdict);
    if (ran.refusal) {
        using Kind = app::FlashRefusal::Kind;
        report["lastFlash"] = LastFlashJson(app::ReadFlashState());
        switch (ran.refusal->kind) {
            case Kind::RestartPending:
                report["result"] = "not-needed";
                report["restart"] = "pending";
                code = cli::kRestartRequired;
                if (options.restart && !interruption) restart();
                return Finish(options, report, code, interruption);
            case Kind::LockHeld:
                Fail(report, {"lock-held", ran.refusal->message});
                return Finish(options, report, cli::kAnotherUpgradeRunning, interruption);
            case Kind::LockUnusable:
                Fail(report, {"lock-unusable", ran.refusal->message});
                return Finish(options, report, cli::kLockUnusable, interruption);
            case Kind::OnBattery:
                Fail(report, {"on-battery", ran.refusal->message});
                return Finish(options, report, cli::kOnBattery, interruption);
            case Kind::PackageInvalid:
                if (ran.refusal->package) {
                    return Finish(options, report, PackageInvalid(report, *ran.refusal->package), interruption);
                }
                Fail(report, {"package-invalid", ran.refusal->message});
                return Finish(options, report, cli::kPackageInvalid, interruption);
            case Kind::RecordUnusable:
                report["result"] = "not-started";
                Fail(report, {"record-unusable", ran.refusal->message});
                return Finish(options, report, cli::kLockUnusable, interruption);
            case Kind::EndedEarly:
                report["result"] = "not-started";
                Fail(report, {"ended-early", ran.refusal->message});
                return Finish(options, report, cli::kEndedEarly, interruption);
            case Kind::NoKeeper:
                break;
        }
        report["result"] = ran.check ? "failed" : "not-started";
        Fail(report, {"keeper-failed", ran.refusal->message});
        return Finish(options, report, ran.check ? cli::kUpgradeFailed : cli::kNoInformation, interruption);
    }
    if (verdict == firmware::Verdict::LatestRevision) report["result"] = "not-needed";
    if (!ran.outcome) {
        report["lastFlash"] = LastFlashJson(app::ReadFlashState());
        return Finish(options, report, code, interruption);
    }

    app::FlashOutcome& outcome = *ran.outcome;
    outcome.run.cut = KeepAtMost(outcome.run.output, app::kFlashOutputKept) || outcome.run.cut;
    if (interruption) app::LogLine("note=asked to end during the upgrade; the program ends now that the tool has exited");
    Json record = RunRecord(paths.tool, firmware::UpgradeArguments(paths), outcome.run, app::UtcText(outcome.startedAt),
                            app::UtcText(outcome.endedAt));
    record["completed"] = outcome.completed;
    record["output"] = outcome.run.output;
    record["outputCut"] = outcome.run.cut;
    record["outputBytes"] = outcome.run.outputBytes;
    report["upgrade"] = record;
    if (!outcome.completed) {
        code = cli::kUpgradeFailed;
        report["result"] = "failed";
        Fail(report, ToolFailure(paths, outcome.run, app::PlainLine(outcome.lastLine, 200), true));
        report["lastFlash"] = LastFlashJson(app::ReadFlashState());
        return Finish(options, report, code, interruption);
    }
    report["result"] = "upgraded";
    code = cli::kRestartRequired;
    report["restart"] = "required";
    if (options.restart && !interruption) {
        restart();
    } else {
        app::LogRestart(false, false);
    }
    report["lastFlash"] = LastFlashJson(app::ReadFlashState());
    return Finish(options, report, code, interruption);
}

// Whether a flash runs now, and how the last one ended.
int RunStatus(const Options& options) {
    const app::FlashState state = FlashStateNow();
    const bool running = state.kind == app::FlashState::Kind::Running;
    Json report;
    report["command"] = "status";
    report["version"] = BRENLOW_VERSION;
    report["running"] = running;
    Json flash = nullptr;
    if (running) {
        const app::FlashRecord& r = state.record;
        flash = {{"started", app::UtcText(r.startedAt)},
                 {"elapsedSeconds", std::max<int64_t>(0, app::SecondsNow() - r.startedAt)},
                 {"percent", r.percent ? Json(*r.percent) : Json(nullptr)},
                 {"line", r.line}};
    }
    report["flash"] = flash;
    report["lastFlash"] = LastFlashJson(state);
    report["restart"] = state.restartPending ? Json("pending") : Json(nullptr);
    const int code = running ? cli::kAnotherUpgradeRunning : state.restartPending ? cli::kRestartRequired : cli::kOk;
    report["exitCode"] = code;
    if (options.json) {
        std::cout << report.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    } else {
        std::cout << "running=" << (running ? "yes" : "no") << "\n";
        if (running) {
            std::cout << "started=" << flash["started"].get<std::string>() << "\n"
                      << "elapsed=" << flash["elapsedSeconds"].get<int64_t>() << "\n";
            if (!flash["percent"].is_null()) std::cout << "percent=" << flash["percent"].get<int>() << "\n";
            std::cout << "line=" << app::PlainLine(state.record.line, 200) << "\n";
        }
        const Json& last = report["lastFlash"];
        if (!last.is_null() && !running) {
            std::cout << "last-flash="
                      << (last["interrupted"].get<bool>() ? "interrupted"
                          : last["completed"].get<bool>() ? "completed"
                                                          : "failed")
                      << "\n"
                      << "last-flash-started=" << last["started"].get<std::string>() << "\n";
            if (!last["ended"].is_null()) std::cout << "last-flash-ended=" << last["ended"].get<std::string>() << "\n";
        } else if (last.is_null()) {
            std::cout << "last-flash=none\n";
        }
        if (state.restartPending) std::cout << "restart=pending\n";
    }
    std::cout.flush();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Started with a standard stream closed, the companion opens the null device in its place first,
    // so that no file it opens (the lock) receives its lines.
    platform::OpenMissingStandardDescriptors();
    // A file-size limit below the log file's size fails that write; it never ends the check.
    platform::KeepFileSizeLimitFromEndingTheProcess();
    // A reader that has gone before the report is printed does not change the exit code.
    platform::IgnoreBrokenPipes();
    if (argc == 3 && std::string(argv[1]) == app::kKeeperOption) {
        return app::KeeperMain(app::PathFromText(platform::ThisProgramArgument(argc, argv, 2)));
    }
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
        } else if ((arg == "check" || arg == "upgrade" || arg == "status") && options.command.empty()) {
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
        if (options.command == "status") return RunStatus(options);
        return options.command == "check" ? RunCheck(options) : RunUpgrade(options);
    } catch (const std::exception& e) {
        std::cerr << "BrenlowCli: " << e.what() << "\n";
        return cli::kNoInformation;
    }
}
