// BrenlowCli: the console companion of the window program, for configuration-management engines
// that fix one disk firmware on many machines. It runs the same information query and the same
// flash as the window, with the same tool, arguments, decoding, limits, verdict and flash safety,
// and answers with an exit code and a text or JSON report (described by docs/brenlowcli.schema.json).
//
//   BrenlowCli check [--json]
//   BrenlowCli upgrade [--restart] [--json]
//   BrenlowCli status [--json]
//   BrenlowCli --help | --version [--json]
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
#include "app/package.h"
#include "platform/package_files.h"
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
    "       BrenlowCli upgrade [--restart] [--allow-older] [--json]\n"
    "       BrenlowCli status [--json]\n"
    "       BrenlowCli --help | --version [--json]\n"
    "       BrenlowCli --trusted-key\n"
    "       BrenlowCli --check-package ORVALD_FOLDER [--public-key FILE] [--manifest FILE]\n"
    "\n"
    "check    asks the firmware tool about disk 0 and tells whether the upgrade is needed.\n"
    "upgrade  has the flash keeper take the machine's upgrade lock, check again, and run the\n"
    "         upgrade only when disk 0 carries the old revision, no upgraded firmware awaits its\n"
    "         restart and the machine is not on battery. The machine is restarted only with\n"
    "         --restart. A running upgrade cannot be interrupted; it goes on when this ends.\n"
    "         A package older than the one last flashed is refused unless --allow-older is given.\n"
    "status   tells whether an upgrade runs now and how the last one ended.\n"
    "--json   one JSON object on standard output instead of text.\n"
    "--trusted-key    prints the public key whose packages this build takes (minisign's .pub form,\n"
    "                 its key id in the first line).\n"
    "--check-package  checks a package as the program will (for its publisher): the manifest's rules\n"
    "                 and every listed file, and with --public-key its signature too.\n"
    "\n"
    "Exit codes:\n"
    "  0     latest revision, nothing to do; or upgraded and the restart started\n"
    "  2     unknown or missing arguments\n"
    "  10    check: disk 0 carries the old revision, the upgrade is needed\n"
    "  20    no information from the firmware tool (run as administrator)\n"
    "  30    the upgrade ran but did not complete\n"
    "  40    another upgrade is running on this machine; try later (status: a flash runs now)\n"
    "  41    the flash keeper was asked to end before the flash started; nothing was flashed; try again\n"
    "  50    the upgrade lock cannot be used, or the flash's record cannot be written; nothing started;\n"
    "        try later\n"
    "  60    on battery power; nothing started; try later on mains power\n"
    "  70    the firmware package beside the program failed its check; nothing ran\n"
    "  71    the firmware package could not be checked on this computer; nothing ran\n"
    "  72    the firmware package is older than the one last flashed (upgrade --allow-older takes it)\n"
#ifdef _WIN32
    "  1641  upgraded (or an upgrade awaited its restart) and the restart was started (--restart)\n"
    "  3010  upgraded, restart required; or an earlier upgrade awaits its restart\n";
#else
    "  194   upgraded, restart required; or an earlier upgrade awaits its restart (3010 on Windows)\n";
#endif

struct Options {
    std::string command;
    bool json = false;
    bool restart = false;
    bool allowOlder = false;  // upgrade: a package older than the one last flashed is flashed too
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
    line("state", report["state"]);
    line("model", report["model"]);
    line("serial", report["serial"]);
    line("package-version", report["packageVersion"]);
    if (report.contains("revisionBefore")) line("revision-before", report["revisionBefore"]);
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
    auto textOrNull = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); };
    last["revisionBefore"] = textOrNull(r.revisionBefore);
    last["packageVersion"] = textOrNull(r.packageVersion);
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
    report["state"] = nullptr;  // set when the report is finished
    report["needsRestart"] = false;
    report["verdict"] = nullptr;
    report["revision"] = nullptr;
    report["revisionText"] = nullptr;
    report["model"] = nullptr;
    report["serial"] = nullptr;
    report["packageVersion"] = nullptr;
    if (upgrade) report["revisionBefore"] = nullptr;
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

// The one state an engine acts on, from what the report holds: a flash that runs now, a restart
// that is due, a run that was refused (error says why), else what the check found.
std::string StateOf(const Json& report) {
    const Json& last = report["lastFlash"];
    if (last.is_object() && last["running"].get<bool>()) return "flashing";
    if (report["restart"].is_string()) return "restart-pending";
    if (report["error"].is_object()) {
        const std::string code = report["error"]["code"].get<std::string>();
        for (const char* refused : {"lock-held", "lock-unusable", "on-battery", "package-invalid",
                                    "package-unchecked", "keeper-failed", "usage"}) {
            if (code == refused) return "refused";
        }
    }
    if (report["verdict"].is_string()) return report["verdict"].get<std::string>();
    return "no-information";
}

// Whether the machine must be restarted for an upgraded firmware to take effect (not when this run
// started the restart).
bool NeedsRestart(const Json& report) {
    return report["restart"] == "pending" || report["restart"] == "required" || report["restart"] == "failed";
}

void Fail(Json& report, const Failure& failure) {
    report["error"] = {{"code", failure.code}, {"message", failure.message}};
}

// Prints the report (JSON or text). Paths and texts that are not UTF-8 (a folder named in another
// character set) have each bad byte replaced by U+FFFD: the report is always valid JSON.
int Finish(const Options& options, Json& report, int code, int interruption = 0) {
    report["state"] = StateOf(report);
    report["needsRestart"] = NeedsRestart(report);
    if (options.command == "upgrade" && report["revisionBefore"].is_null() &&
        report["lastFlash"].is_object() &&
        (report["upgrade"].is_object() || report["restart"] == "pending")) {
        // The flash of this run, or the one whose restart is due.
        report["revisionBefore"] = report["lastFlash"]["revisionBefore"];
    }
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
    if (known) {
        auto value = [&](std::string_view name) {
            const std::optional<std::string> found = firmware::ReportLineValue(judged, name);
            return found ? Json(*found) : Json(nullptr);
        };
        report["model"] = value(firmware::kModelLine);
        report["serial"] = value(firmware::kSerialLine);
    }
    if (!check.packageVersion.empty()) report["packageVersion"] = check.packageVersion;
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
    check.packageVersion = checked.verified->manifest().version;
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
            code = cli::kRestartStarted;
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
        ran = app::FlashInKeeper(app::ProgramDirectory(), events, options.allowOlder);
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
            case Kind::PackageOlder:
                Fail(report, {"package-older", ran.refusal->message});
                return Finish(options, report, cli::kPackageOlder, interruption);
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
    report["revisionBefore"] = report["revision"];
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
    // status never asks the tool: beyond a running flash and a due restart it knows nothing.
    report["state"] = running ? "flashing" : state.restartPending ? "restart-pending" : "no-information";
    report["needsRestart"] = state.restartPending;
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
        std::cout << "state=" << report["state"].get<std::string>() << "\n";
    }
    std::cout.flush();
    return code;
}

// --trusted-key: the key the build trusts, as minisign's .pub file holds it.
int PrintTrustedKey() {
    const std::optional<minisign::PublicKey> key = minisign::ParsePublicKey(package::TrustedKeyText());
    if (!key) {
        std::cerr << "BrenlowCli: this build trusts no valid key\n";
        return cli::kPackageInvalid;
    }
    std::cout << minisign::PublicKeyFileText(*key);
    std::cout.flush();
    return cli::kOk;
}

// --check-package ORVALD_FOLDER [--public-key FILE] [--manifest FILE]: the check a package gets
// before its tool runs, for the publisher who makes it. The manifest (by default the folder's
// package.manifest) must follow the rules and list the tool; each listed file must be a regular
// file of its listed size and digest; with a public key, the signature beside the manifest
// (MANIFEST.minisig) must be that key's. Prints a summary; exit 0, 70 when the package would be
// refused, 2 for wrong arguments.
int CheckPackageForPublisher(int argc, char** argv) {
    std::filesystem::path folder, manifestFile, keyFile;
    auto usage = [](const std::string& why) {
        std::cerr << "BrenlowCli: " << why << "\n\n" << kUsage;
        return cli::kUsageError;
    };
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--public-key" || arg == "--manifest") && i + 1 < argc) {
            (arg == "--public-key" ? keyFile : manifestFile) = app::PathFromText(argv[++i]);
        } else if (!arg.starts_with("--") && folder.empty() && !arg.empty()) {
            folder = app::PathFromText(arg);
        } else {
            return usage("unknown or incomplete argument '" + arg + "' for --check-package");
        }
    }
    if (folder.empty()) return usage("--check-package needs the package's folder");
    if (manifestFile.empty()) manifestFile = folder / package::kManifestName;
    auto refused = [](const std::string& file, const std::string& reason) {
        std::cerr << "BrenlowCli: the package would be refused (" << file << ": " << reason << ")\n";
        return cli::kPackageInvalid;
    };
    std::vector<minisign::PublicKey> keys;
    if (!keyFile.empty()) {
        platform::FileRefusal refusal;
        const std::optional<std::string> text = platform::ReadSmallRegularFile(keyFile, 4096, &refusal);
        const std::optional<minisign::PublicKey> key = text ? minisign::ParsePublicKey(*text) : std::nullopt;
        if (!key) return usage(Utf8(keyFile) + " holds no minisign public key" + (text ? "" : " (" + refusal.reason + ")"));
        keys.push_back(*key);
    }
    platform::FileRefusal refusal;
    const std::optional<std::string> manifestText = platform::ReadSmallRegularFile(manifestFile, 64 * 1024, &refusal);
    if (!manifestText) return refused(package::kManifestName, refusal.reason == "missing" ? "no manifest" : refusal.reason);
    std::optional<std::string> signature;
    if (!keys.empty()) {
        std::filesystem::path signatureFile = manifestFile;
        signatureFile += ".minisig";
        signature = platform::ReadSmallRegularFile(signatureFile, 4096, &refusal);
        if (!signature) return refused(package::kSignatureName, refusal.reason);
    }
    std::string comment;
    std::variant<package::Manifest, package::Problem> parsed =
        package::CheckSignedManifest(*manifestText, signature ? &*signature : nullptr, keys, &comment);
    if (auto* problem = std::get_if<package::Problem>(&parsed)) return refused(problem->file, problem->reason);
    const package::Manifest& manifest = std::get<package::Manifest>(parsed);
    const std::string tool = firmware::PathsIn(".").tool.filename().string();
    if (!manifest.find(tool)) return refused(tool, "not in the manifest");
    for (const package::Entry& entry : manifest.files) {
        minisign::Sha256 hash;
        if (!platform::CopyRegularFile(folder / app::PathFromText(entry.name), {}, entry.size,
                                       [&hash](const void* data, size_t size) { hash.update(data, size); }, &refusal)) {
            return refused(entry.name, refusal.reason);
        }
        if (hash.finish() != entry.digest) return refused(entry.name, "wrong digest");
    }
    std::cout << "version=" << manifest.version << "\n";
    for (const package::Entry& entry : manifest.files) {
        std::cout << "file=" << entry.name << " " << entry.size << " " << minisign::Hex(entry.digest) << "\n";
    }
    if (!keys.empty()) {
        std::cout << "key-id=" << minisign::KeyIdText(keys[0]) << "\n" << "trusted-comment=" << comment << "\n";
    }
    std::cout.flush();
    return cli::kOk;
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
    if ((argc == 3 || (argc == 4 && std::string(argv[3]) == app::kAllowOlderOption)) &&
        std::string(argv[1]) == app::kKeeperOption) {
        return app::KeeperMain(app::PathFromText(platform::ThisProgramArgument(argc, argv, 2)), argc == 4);
    }
    if (argc == 2 && std::string(argv[1]) == "--trusted-key") return PrintTrustedKey();
    if (argc >= 2 && std::string(argv[1]) == "--check-package") return CheckPackageForPublisher(argc, argv);
    Options options;
    bool help = false, version = false;
    std::string usageError;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--json") options.json = true;
    }
    for (int i = 1; i < argc && usageError.empty(); ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--json") {
        } else if (arg == "--restart") {
            options.restart = true;
        } else if (arg == "--allow-older") {
            options.allowOlder = true;
        } else if ((arg == "check" || arg == "upgrade" || arg == "status") && options.command.empty()) {
            options.command = arg;
        } else {
            usageError = "unknown argument '" + arg + "'";
        }
    }
    if (usageError.empty() && help) {
        std::cout << kUsage;
        return cli::kOk;
    }
    if (usageError.empty() && version) {
        if (options.json) {
            std::cout << Json{{"version", BRENLOW_VERSION}}.dump(2) << "\n";
        } else {
            std::cout << "BrenlowCli " << BRENLOW_VERSION << "\n";
        }
        return cli::kOk;
    }
    if (usageError.empty() && options.command.empty()) usageError = "no command given";
    if (usageError.empty() && options.restart && options.command != "upgrade") {
        usageError = "--restart goes with upgrade only";
    }
    if (usageError.empty() && options.allowOlder && options.command != "upgrade") {
        usageError = "--allow-older goes with upgrade only";
    }
    if (!usageError.empty()) {
        if (options.json) {
            // An engine that asked for JSON gets JSON, whatever was wrong with the rest.
            Json report;
            report["command"] = options.command.empty() ? Json(nullptr) : Json(options.command);
            report["version"] = BRENLOW_VERSION;
            report["state"] = "refused";
            report["needsRestart"] = false;
            report["error"] = {{"code", "usage"},
                               {"message", "BrenlowCli: " + usageError +
                                               ". Usage: BrenlowCli "
                                               "check|upgrade [--restart] [--allow-older]|status [--json]"}};
            report["exitCode"] = cli::kUsageError;
            std::cout << report.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
        } else {
            std::cerr << "BrenlowCli: " << usageError << "\n\n" << kUsage;
        }
        return cli::kUsageError;
    }
    try {
        // A companion reached through a link (in PATH) works from its real folder.
        app::SetProgramDirectory(platform::ThisProgramDirectory(argc > 0 ? argv[0] : nullptr, true));
        app::SetLogStream(stderr);
        if (options.command == "status") return RunStatus(options);
        return options.command == "check" ? RunCheck(options) : RunUpgrade(options);
    } catch (const std::exception& e) {
        std::cerr << "BrenlowCli: " << e.what() << "\n";
        return cli::kNoInformation;
    }
}
