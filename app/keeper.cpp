#include "app/keeper.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "app/events.h"
#include "app/firmware.h"
#include "app/flash.h"
#include "app/flash_record.h"
#include "app/program.h"
#include "platform/console.h"
#include "platform/interruptions.h"
#include "platform/machine_lock.h"
#include "platform/own_scope.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/process_identity.h"
#include "platform/reboot_required.h"
#include "platform/sleep_inhibitor.h"
#include "platform/text_decode.h"

namespace app {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// How often the record takes the flash's progress.
constexpr auto kRecordEvery = std::chrono::milliseconds(250);
// How long the keeper tries to hand its last lines to a starter that does not read them.
constexpr auto kFinishLimit = std::chrono::seconds(30);
// Progress lines that wait for a slow starter beyond this are dropped (a later one says more).
constexpr size_t kWaitingProgressLimit = 16;
// The tool's standard error that waits for a slow starter is kept up to this many bytes; the rest
// is dropped (the keeper's memory does not grow with what the tool writes).
constexpr size_t kWaitingErrorLimit = size_t{1} << 20;

constexpr const char* kEndedEarlyMessage =
    "The firmware upgrade was not started: it was asked to end before the flash began. Nothing was flashed.";

std::string Text(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json RunJson(const platform::ProcessResult& run) {
    return Json{{"started", run.started},   {"startError", run.startError}, {"timedOut", run.timedOut},
                {"exitStatus", run.exitStatus}, {"cut", run.cut},           {"outputBytes", run.outputBytes},
                {"markerFound", run.markerFound}, {"stopped", run.stopped}};
}

platform::ProcessResult RunFrom(const Json& j) {
    platform::ProcessResult run;
    run.started = j.value("started", false);
    run.startError = j.value("startError", std::string());
    run.timedOut = j.value("timedOut", false);
    run.exitStatus = j.value("exitStatus", -1);
    run.cut = j.value("cut", false);
    run.outputBytes = j.value("outputBytes", uint64_t{0});
    run.markerFound = j.value("markerFound", false);
    run.stopped = j.value("stopped", false);
    return run;
}

const char* KindName(FlashRefusal::Kind kind) {
    switch (kind) {
        case FlashRefusal::Kind::LockHeld: return "lock-held";
        case FlashRefusal::Kind::LockUnusable: return "lock-unusable";
        case FlashRefusal::Kind::OnBattery: return "on-battery";
        case FlashRefusal::Kind::RestartPending: return "restart-pending";
        case FlashRefusal::Kind::PackageInvalid: return "package-invalid";
        case FlashRefusal::Kind::PackageOlder: return "package-older";
        case FlashRefusal::Kind::RecordUnusable: return "record-unusable";
        case FlashRefusal::Kind::EndedEarly: return "ended-early";
        case FlashRefusal::Kind::NoKeeper: break;
    }
    return "no-keeper";
}

FlashRefusal::Kind KindFrom(const std::string& name) {
    for (auto kind : {FlashRefusal::Kind::LockHeld, FlashRefusal::Kind::LockUnusable, FlashRefusal::Kind::OnBattery,
                      FlashRefusal::Kind::RestartPending, FlashRefusal::Kind::PackageInvalid,
                      FlashRefusal::Kind::PackageOlder, FlashRefusal::Kind::RecordUnusable,
                      FlashRefusal::Kind::EndedEarly}) {
        if (name == KindName(kind)) return kind;
    }
    return FlashRefusal::Kind::NoKeeper;
}

// The keeper's lines to its starter, written on a thread of their own so that a starter that reads
// slowly, or not at all, never holds up the drain of the tool's output.
class Channel {
public:
    Channel() : shared_(std::make_shared<Shared>()) {
        // The thread keeps what it works on: it may still wait on a starter that has stopped
        // reading when the keeper ends.
        std::thread([shared = shared_] { Loop(*shared); }).detach();
    }

    void send(const Json& message, bool progress = false) {
        Shared& s = *shared_;
        std::lock_guard hold(s.mutex);
        if (s.gone) return;
        if (progress && s.waitingProgress >= kWaitingProgressLimit) return;
        if (progress) ++s.waitingProgress;
        s.queue.push_back({Text(message) + "\n", progress, 0});
        s.wake.notify_all();
    }

    // A piece of the tool's standard error; dropped while too much of it waits already.
    void sendError(std::string_view piece) {
        Shared& s = *shared_;
        std::lock_guard hold(s.mutex);
        if (s.gone) return;
        if (s.waitingErrorBytes + piece.size() > kWaitingErrorLimit) {
            s.droppedErrorBytes += piece.size();
            return;
        }
        s.waitingErrorBytes += piece.size();
        s.queue.push_back({Text({{"e", "error"}, {"text", platform::DecodeSystemText(piece)}}) + "\n", false,
                           piece.size()});
        s.wake.notify_all();
    }

    // How many bytes of the tool's standard error were dropped so far.
    uint64_t droppedErrorBytes() {
        std::lock_guard hold(shared_->mutex);
        return shared_->droppedErrorBytes;
    }

    // Waits until every line has been written, the starter has gone, or the limit has passed.
    void finish() {
        Shared& s = *shared_;
        std::unique_lock hold(s.mutex);
        s.done.wait_for(hold, kFinishLimit, [&s] { return s.gone || (s.queue.empty() && !s.writing); });
    }

private:
    struct Line {
        std::string text;
        bool progress;
        size_t errorBytes;  // the tool's standard error it carries
    };
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake, done;
        std::deque<Line> queue;
        size_t waitingProgress = 0;
        size_t waitingErrorBytes = 0;
        uint64_t droppedErrorBytes = 0;
        bool writing = false;
        bool gone = false;
    };
    static void Loop(Shared& s) {
        std::unique_lock hold(s.mutex);
        for (;;) {
            s.wake.wait(hold, [&s] { return !s.queue.empty(); });
            Line line = std::move(s.queue.front());
            s.queue.pop_front();
            if (line.progress) --s.waitingProgress;
            s.waitingErrorBytes -= line.errorBytes;
            s.writing = true;
            hold.unlock();
            const bool written = platform::WriteStandardOutput(line.text);
            hold.lock();
            s.writing = false;
            if (!written) {
                s.gone = true;
                s.queue.clear();
            }
            if (s.gone || s.queue.empty()) s.done.notify_all();
        }
    }
    std::shared_ptr<Shared> shared_;
};

std::string Yes(bool value) { return value ? "yes" : "no"; }

// A completed flash awaits the restart: said where the system's own tools look too.
void MarkRestartPending() {
    std::string problem;
    if (!platform::MarkRebootRequired(kEventIdentifier, &problem)) {
        LogFileLine("note=the pending restart could not be marked for the system (" + problem + ")");
    }
}

// The last lines of a tool's output for the log file, each behind "output| ", so that no output
// can make a line that looks like one of the program's own.
std::string OutputRecord(std::string_view tail) {
    if (tail.ends_with('\n')) tail.remove_suffix(1);
    std::string record;
    for (size_t start = 0;;) {
        size_t end = tail.find('\n', start);
        record += "output| ";
        record += tail.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end == std::string_view::npos) break;
        record += '\n';
        start = end + 1;
    }
    return record;
}

class Keeper {
public:
    Keeper(const std::filesystem::path& directory, bool allowOlder)
        : paths_(firmware::PathsIn(directory)), allowOlder_(allowOlder) {}

    int run() {
        std::unique_ptr<platform::MachineLock> lock = takeLock();
        if (!lock) return 0;
        if (FlashState state = ReadFlashState(); !state.note.empty()) {
            LogLine("note=" + state.note + "; it is taken as no record");
        } else if (state.restartPending) {
            LogLine("note=" + std::string(kRestartPendingMessage) + " Nothing was started.");
            MarkRestartPending();
            return refuse({FlashRefusal::Kind::RestartPending, kRestartPendingMessage});
        } else if (package::GoodVersion(state.record.flashedVersion)) {
            flashedVersion_ = state.record.flashedVersion;
        }
        // From here on only the checked copies run: the tool for the check and the flash, and the
        // image it is handed.
        CheckedPackage checked = CheckPackage(paths_, PackageUse::Flash);
        if (!checked.verified) {
            return refuse({FlashRefusal::Kind::PackageInvalid, checked.message(), checked.problem});
        }
        run_ = checked.run;
        context_.packageVersion = checked.verified->manifest().version;
        if (!flashedVersion_.empty() && package::CompareVersions(context_.packageVersion, flashedVersion_) < 0) {
            if (!allowOlder_) {
                const FlashRefusal refusal = PackageOlderRefusal(context_.packageVersion, flashedVersion_);
                LogLine("note=" + refusal.message);
                return refuse(refusal);
            }
            LogLine("note=the firmware package (version " + context_.packageVersion + ") is older than the one last flashed (version " +
                    flashedVersion_ + "); it is flashed as asked (" + kAllowOlderOption + ")");
        }
        const bool needed = checkStillNeeded();
        if (platform::EndRequested()) return endedEarly();
        if (!needed) return 0;

        const platform::PowerState power = platform::ReadPowerState();
        if (power.source == platform::PowerState::Source::Battery) {
            LogLine("note=the computer runs on battery; the firmware upgrade was not started");
            return refuse({FlashRefusal::Kind::OnBattery, kOnBatteryMessage});
        }
        if (power.source == platform::PowerState::Source::Unknown) {
            LogLine("note=power source unknown (" + power.note + "); the upgrade goes on");
        }
        std::string inhibitorNote;
        std::unique_ptr<platform::SleepInhibitor> inhibitor =
            platform::SleepInhibitor::Take(kProductName, kFlashReason, inhibitorNote);
        if (!inhibitor) LogLine("note=" + inhibitorNote + "; the upgrade goes on");
        if (platform::EndRequested()) return endedEarly();
        flash();
        // The inhibitor, then the lock, are released on the way out; the outcome is recorded.
        return 0;
    }

    Channel& channel() { return channel_; }

private:
    // Asked to end (SIGTERM) before the flash: nothing is flashed, and the starter is told so.
    int endedEarly() {
        LogLine(std::string("note=") + kEndedEarlyMessage);
        return refuse({FlashRefusal::Kind::EndedEarly, kEndedEarlyMessage});
    }

    int refuse(const FlashRefusal& refusal) {
        ReportFlashRefused(refusal);
        Json message = {{"e", "refused"}, {"kind", KindName(refusal.kind)}, {"message", refusal.message}};
        if (refusal.kind == FlashRefusal::Kind::PackageOlder) {
            message["packageVersion"] = refusal.packageVersion;
            message["flashedVersion"] = refusal.flashedVersion;
        }
        if (refusal.package) {
            message["file"] = refusal.package->file;
            message["reason"] = refusal.package->reason;
            message["here"] = refusal.package->here;
        }
        channel_.send(message);
        return 0;
    }

    // The lock, once a check that holds it has given it back; null when refused.
    std::unique_ptr<platform::MachineLock> takeLock() {
        LockWait wait = TakeLockAfterChecks([] { return platform::EndRequested(); },
                                            [this] { channel_.send({{"e", "waiting"}}); });
        if (wait.outcome == LockWait::Outcome::Taken) return std::move(wait.lock);
        if (platform::EndRequested()) {
            endedEarly();
            return nullptr;
        }
        FlashRefusal refusal{FlashRefusal::Kind::LockHeld, kLockHeldMessage};
        if (wait.outcome == LockWait::Outcome::Unusable) {
            refusal = {FlashRefusal::Kind::LockUnusable, "The firmware upgrade lock cannot be used (" + wait.reason +
                                                             "), so no upgrade can start safely."};
        } else if (wait.outcome == LockWait::Outcome::FlashRunning) {
            refusal = RunningFlashRefusal(wait.state.record);
        }
        LogLine("note=" + refusal.message + " Nothing was started.");
        refuse(refusal);
        return nullptr;
    }

    // Asks the tool once more, under the lock: whether disk 0 still carries the old revision.
    bool checkStillNeeded() {
        const std::vector<std::string> args = firmware::InformationArguments();
        platform::RunOptions options;
        options.timeLimit = firmware::kInformationTimeLimit;
        options.keepAtMost = firmware::kReportKept;
        options.stopRequested = [] { return platform::EndRequested(); };
        CheckRun check;
        check.startedAt = SecondsNow();
        check.run = platform::RunCapture(run_.tool, args, options);
        check.endedAt = SecondsNow();
        LogCutOutput(check.run, options);
        LogFileLine("commands=" + firmware::CommandLineText(paths_.tool, args));
        LogFileLine("result=" + check.run.output);
        const bool judged = !check.run.timedOut && !check.run.stopped;
        const firmware::Decision decision = firmware::Judge(judged ? std::string_view(check.run.output) : "");
        LogCheckOutcome(check.run, firmware::VerdictName(decision.verdict), true);
        // A check stopped because the keeper was asked to end tells nothing of the disk.
        if (check.run.stopped) return false;
        if (decision.verdict != firmware::Verdict::NoInformation) {
            context_.revisionBefore = firmware::CleanRevision(check.run.output);
        }
        Json message = {{"e", "checked"},
                        {"run", RunJson(check.run)},
                        {"report", check.run.output},
                        {"packageVersion", context_.packageVersion},
                        {"startedAt", check.startedAt},
                        {"endedAt", check.endedAt}};
        channel_.send(message);
        return decision.verdict == firmware::Verdict::OldRevision;
    }

    void flash() {
        FlashRecord record;
        record.startedAt = SecondsNow();
        record.boot = platform::BootIdentity();
        record.keeper = platform::ThisProcessIdentity();
        record.revisionBefore = context_.revisionBefore;
        record.packageVersion = context_.packageVersion;
        record.flashedVersion = flashedVersion_;
        std::string problem;
        // The record is the guard against a second flash of the same firmware: nothing is flashed
        // unless it is on the disk.
        if (!SaveFlashRecord(record, true, &problem)) {
            const std::string message =
                "The firmware upgrade was not started: its record cannot be written (" + problem +
                "). Nothing was flashed.";
            LogLine("note=" + message);
            refuse({FlashRefusal::Kind::RecordUnusable, message});
            return;
        }
        channel_.send({{"e", "flashing"}, {"startedAt", record.startedAt}});

        platform::RunOptions options;
        options.watchFor = firmware::kUpgradeSucceeded;
        options.keepAtMost = kFlashOutputKept;
        options.ownSession = true;
        ProgressLines lines;
        const auto start = Clock::now();
        auto lastSaved = start;
        options.onOutput = [&](std::string_view piece) {
            if (!lines.feed(piece)) return;
            const auto now = Clock::now();
            const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
            Json message = {{"e", "progress"}, {"elapsedMs", elapsed}, {"line", platform::DecodeSystemText(lines.latest())}};
            message["percent"] = lines.percent() ? Json(*lines.percent()) : Json(nullptr);
            channel_.send(message, true);
            if (now - lastSaved >= kRecordEvery) {
                lastSaved = now;
                record.elapsedMs = elapsed;
                record.percent = lines.percent();
                record.line = message["line"].get<std::string>();
                SaveFlashProgress(record);
            }
        };
        // The tool's identity in the record before it runs (it is held until then): should the
        // keeper be killed, the flash still counts as running for as long as the tool runs.
        options.onStarted = [&](long long pid) {
            record.tool = platform::ProcessIdentityOf(pid);
            std::string why, again;
            if (record.tool.empty() ||
                (!SaveFlashRecord(record, true, &why) && !SaveFlashRecordInPlace(record, &again))) {
                LogLine(
                    "note=the firmware tool was not let run: it cannot be recorded (" +
                    (record.tool.empty() ? std::string("its identity cannot be read") : why + "; " + again) +
                    ")");
                record.tool.clear();
                return false;
            }
            return true;
        };
        options.onError = [&](std::string_view piece) { channel_.sendError(piece); };
        ReportFlashStarted(paths_.tool, paths_.image, context_);
        FlashOutcome outcome;
        outcome.startedAt = record.startedAt;
        outcome.run = platform::RunCapture(run_.tool, firmware::UpgradeArguments(run_), options);
        outcome.endedAt = SecondsNow();
        outcome.completed = outcome.run.markerFound;
        outcome.tail = platform::DecodeSystemText(lines.tail());
        outcome.lastLine = platform::DecodeSystemText(lines.latest());

        record.endedAt = outcome.endedAt;
        record.toolStarted = outcome.run.started;
        record.exitStatus = outcome.run.started ? std::optional<int>(outcome.run.exitStatus) : std::nullopt;
        record.completed = outcome.completed;
        if (outcome.completed) record.flashedVersion = context_.packageVersion;
        record.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        record.percent = lines.percent();
        record.line = outcome.lastLine;
        // Where no new file can be made (a full disk), the end goes over the start in place: its
        // room was reserved then.
        if (std::string again; !SaveFlashRecord(record, true, &problem)) {
            if (SaveFlashRecordInPlace(record, &again)) {
                LogLine("note=the end of the firmware upgrade was written over its record in place (" +
                        problem + ")");
            } else {
                LogLine("note=the end of the firmware upgrade cannot be recorded (" + problem + "; " + again +
                        ")");
            }
        }
        if (const uint64_t dropped = channel_.droppedErrorBytes(); dropped > 0) {
            LogLine("note=" + std::to_string(dropped) +
                    " bytes of the tool's standard error were not passed on: the program that started the "
                    "upgrade "
                    "did not read them");
        }
        LogCutOutput(outcome.run, options);
        LogFileLine("outcome=upgrade started=" + Yes(outcome.run.started) +
                    " exit=" + std::to_string(outcome.run.exitStatus) + " completed=" + Yes(outcome.completed) +
                    " bytes=" + std::to_string(outcome.run.outputBytes));
        if (!outcome.tail.empty()) LogFileLine(OutputRecord(outcome.tail));
        if (outcome.completed) MarkRestartPending();
        ReportFlashEnded(outcome, context_);
        channel_.send({{"e", "outcome"},
                       {"run", RunJson(outcome.run)},
                       {"output", outcome.run.output},
                       {"completed", outcome.completed},
                       {"tail", outcome.tail},
                       {"lastLine", outcome.lastLine},
                       {"startedAt", outcome.startedAt},
                       {"endedAt", outcome.endedAt}});
    }

    firmware::ToolPaths paths_;  // as the program's folder shows them, and as they are logged
    firmware::ToolPaths run_;    // the checked copies that run
    bool allowOlder_ = false;    // an older package than the one last flashed is flashed too
    std::string flashedVersion_;  // the one last flashed, as the record tells (empty: none known)
    FlashContext context_;       // what the flash's events and record say of where it started
    Channel channel_;
};

// Follows a keeper's lines and gathers its report.
class Follower {
public:
    explicit Follower(const KeeperEvents& events) : events_(events) {}

    void feed(std::string_view bytes) {
        partial_.append(bytes);
        size_t start = 0;
        for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
            handle(std::string_view(partial_).substr(start, end - start));
        }
        partial_.erase(0, start);
    }

    KeeperReport& report() { return report_; }
    bool flashStarted() const { return flashStarted_; }
    int64_t flashStartedAt() const { return flashStartedAt_; }

private:
    void handle(std::string_view line) {
        Json m = Json::parse(line, nullptr, false);
        if (!m.is_object()) return;
        const std::string e = m.value("e", std::string());
        if (e == "line") {
            if (events_.onLine) events_.onLine(m.value("text", std::string()));
        } else if (e == "waiting") {
            if (events_.onWaiting) events_.onWaiting();
        } else if (e == "refused") {
            report_.refusal = FlashRefusal{KindFrom(m.value("kind", std::string())), m.value("message", std::string())};
            report_.refusal->packageVersion = m.value("packageVersion", std::string());
            report_.refusal->flashedVersion = m.value("flashedVersion", std::string());
            if (m.contains("file")) {
                report_.refusal->package = package::Problem{m.value("file", std::string()),
                                                            m.value("reason", std::string()), m.value("here", false)};
            }
        } else if (e == "checked") {
            CheckRun check;
            check.run = RunFrom(m.value("run", Json::object()));
            check.run.output = m.value("report", std::string());
            check.packageVersion = m.value("packageVersion", std::string());
            check.startedAt = m.value("startedAt", int64_t{0});
            check.endedAt = m.value("endedAt", int64_t{0});
            report_.check = check;
            if (events_.onChecked) events_.onChecked(*report_.check);
        } else if (e == "flashing") {
            flashStarted_ = true;
            flashStartedAt_ = m.value("startedAt", int64_t{0});
            if (events_.onFlashStarted) events_.onFlashStarted();
        } else if (e == "progress") {
            FlashProgress progress;
            progress.elapsed = std::chrono::milliseconds(m.value("elapsedMs", int64_t{0}));
            progress.line = m.value("line", std::string());
            if (m.contains("percent") && m["percent"].is_number_integer()) progress.percent = m["percent"].get<int>();
            if (events_.onProgress) events_.onProgress(progress);
        } else if (e == "error") {
            if (events_.onToolError) events_.onToolError(m.value("text", std::string()));
        } else if (e == "outcome") {
            FlashOutcome outcome;
            outcome.run = RunFrom(m.value("run", Json::object()));
            outcome.run.output = m.value("output", std::string());
            outcome.completed = m.value("completed", false);
            outcome.tail = m.value("tail", std::string());
            outcome.lastLine = m.value("lastLine", std::string());
            outcome.startedAt = m.value("startedAt", int64_t{0});
            outcome.endedAt = m.value("endedAt", int64_t{0});
            report_.outcome = outcome;
        }
    }

    const KeeperEvents& events_;
    std::string partial_;
    KeeperReport report_;
    bool flashStarted_ = false;
    int64_t flashStartedAt_ = 0;
};

// The outcome of the flash that started at `startedAt`, from its record, when the record has its
// end: for a keeper whose lines ended before its outcome (its starter did not read them in time,
// or it was killed after the end was recorded).
std::optional<FlashOutcome> OutcomeFromRecord(int64_t startedAt) {
    const FlashState state = ReadFlashState();
    if (state.kind != FlashState::Kind::Finished || state.record.startedAt != startedAt) return std::nullopt;
    const FlashRecord& r = state.record;
    FlashOutcome outcome;
    outcome.run.started = r.toolStarted;
    outcome.run.exitStatus = r.exitStatus.value_or(-1);
    outcome.run.markerFound = r.completed;
    outcome.completed = r.completed;
    outcome.lastLine = r.line;
    outcome.tail = r.line;
    outcome.startedAt = r.startedAt;
    outcome.endedAt = r.endedAt.value_or(r.startedAt);
    return outcome;
}

}  // namespace

int KeeperMain(const std::filesystem::path& programDirectory, bool allowOlder) {
    platform::ProtectKeeperProcess();
    // Listed, and its events written, under the program's own name.
    platform::ShowProgramName();
    Keeper keeper(programDirectory, allowOlder);
    // The keeper's log lines (notes) go to the log file as always, and to its starter, which shows
    // them where it shows its own.
    SetLogSink([&keeper](std::string_view line) { keeper.channel().send({{"e", "line"}, {"text", line}}); });
    // Under systemd, a scope of its own: stopping the service or the session that started the
    // front end leaves the flash alone.
    const std::string identity = platform::ThisProcessIdentity();
    if (std::string note;
        !platform::MoveIntoOwnScope("brenlow-flash-" + identity.substr(0, identity.find(' ')) + ".scope",
                                    std::string(kProductName) + ": firmware flash keeper", note)) {
        LogLine("note=" + note + "; the upgrade goes on");
    }
    int status = 0;
    try {
        status = keeper.run();
    } catch (const std::exception& e) {
        LogLine(std::string("note=the firmware upgrade's keeper failed: ") + e.what());
        status = 1;
    }
    keeper.channel().finish();
    SetLogSink({});
    return status;
}

KeeperReport FlashInKeeper(const std::filesystem::path& programDirectory, const KeeperEvents& events,
                           bool allowOlder) {
    if (const char* detached = std::getenv(platform::DetachedProcess::kDetachedMark); detached && *detached) {
        KeeperReport report;
        report.refusal = FlashRefusal{FlashRefusal::Kind::NoKeeper,
                                      "The firmware upgrade was not started: this process was itself started as "
                                      "a keeper."};
        LogLine("note=" + report.refusal->message);
        return report;
    }
    std::string error;
    // Started from the very file that runs now (Linux: /proc/self/exe, whatever has become of its
    // name), shown under its real path.
    std::vector<std::string> arguments = {kKeeperOption, PathText(programDirectory)};
    if (allowOlder) arguments.push_back(kAllowOlderOption);
    std::unique_ptr<platform::DetachedProcess> keeper = platform::DetachedProcess::Start(
        platform::ThisExecutable(), arguments, &error, PathText(platform::ThisExecutableRealPath()));
    if (!keeper) {
        KeeperReport report;
        report.refusal = FlashRefusal{FlashRefusal::Kind::NoKeeper,
                                      "The firmware upgrade could not be started (" + error + "). Nothing was flashed."};
        LogLine("note=" + report.refusal->message);
        return report;
    }
    Follower follower(events);
    for (std::string bytes; !(bytes = keeper->read()).empty();) follower.feed(bytes);
    KeeperReport report = std::move(follower.report());
    if (follower.flashStarted() && !report.outcome && !report.refusal) {
        report.outcome = OutcomeFromRecord(follower.flashStartedAt());
        if (report.outcome) {
            LogLine("note=the firmware upgrade's keeper ended before it told how the flash ended; the outcome is "
                    "its record's");
            return report;
        }
    }
    if (follower.flashStarted() && !report.outcome && !report.refusal) {
        report.refusal = FlashRefusal{FlashRefusal::Kind::NoKeeper,
                                      "The firmware upgrade's keeper ended before the flash did; how it ended is "
                                      "not known here. The log file and the record of the last flash tell."};
    } else if (!report.check && !report.refusal) {
        report.refusal = FlashRefusal{FlashRefusal::Kind::NoKeeper,
                                      "The firmware upgrade's keeper ended without an answer. Nothing was flashed."};
    } else {
        return report;
    }
    LogLine("note=" + report.refusal->message);
    return report;
}

}  // namespace app
