#include "app/flash.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/program.h"
#include "platform/interruptions.h"
#include "platform/power.h"
#include "platform/sleep_inhibitor.h"
#include "platform/text_decode.h"

namespace app {

namespace {

// The part of a line that is kept while it is being written: a progress line is short.
constexpr size_t kPartialLineLimit = 4096;

bool Blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string Yes(bool value) { return value ? "yes" : "no"; }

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

}  // namespace

std::optional<int> PercentIn(std::string_view line) {
    for (size_t at = line.rfind('%'); at != std::string_view::npos && at > 0; at = line.rfind('%', at - 1)) {
        size_t end = at;
        while (end > 0 && line[end - 1] == ' ') --end;
        size_t start = end;
        while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9' && end - start < 3) --start;
        if (start == end) continue;
        // A decimal part: "42.5%" counts as 42.
        if (start >= 2 && line[start - 1] == '.' && line[start - 2] >= '0' && line[start - 2] <= '9') {
            end = start - 1;
            start = end;
            while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9' && end - start < 3) --start;
        }
        if (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') continue;  // 4 digits or more
        int value = std::stoi(std::string(line.substr(start, end - start)));
        if (value <= 100) return value;
    }
    return std::nullopt;
}

std::string PlainLine(std::string_view line, size_t letters) {
    std::string shown;
    size_t count = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c & 0xC0) != 0x80) {
            if (count == letters) {
                // Leave room for the ellipsis: drop the last letter kept.
                while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
                if (!shown.empty()) shown.pop_back();
                return shown + "\u2026";
            }
            ++count;
        }
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

bool ProgressLines::feed(std::string_view piece) {
    // Only the end of the output is kept: of a large piece, its last bytes alone.
    tail_.append(piece.substr(piece.size() > 2 * kOutcomeTailBytes ? piece.size() - 2 * kOutcomeTailBytes : 0));
    if (tail_.size() > 2 * kOutcomeTailBytes) tail_.erase(0, tail_.size() - kOutcomeTailBytes);
    bool changed = false;
    for (size_t start = 0; start < piece.size();) {
        size_t end = piece.find_first_of("\r\n", start);
        std::string_view part = piece.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (partial_.size() < kPartialLineLimit) partial_.append(part.substr(0, kPartialLineLimit - partial_.size()));
        if (end == std::string_view::npos) break;
        if (!Blank(partial_)) {
            latest_.swap(partial_);
            percent_ = PercentIn(latest_);
            changed = true;
        }
        partial_.clear();
        start = end + 1;
    }
    return changed;
}

std::string ProgressLines::tail() const {
    std::string_view kept(tail_);
    if (kept.size() > kOutcomeTailBytes) {
        kept.remove_prefix(kept.size() - kOutcomeTailBytes);
        if (size_t line = kept.find('\n'); line != std::string_view::npos && line + 1 < kept.size()) {
            kept.remove_prefix(line + 1);
        }
    }
    return std::string(kept);
}

Flash::Flash(firmware::ToolPaths paths) : paths_(std::move(paths)) {}
Flash::~Flash() = default;

std::string Flash::commandLine() const {
    return firmware::CommandLineText(paths_.tool, firmware::UpgradeArguments(paths_));
}

std::optional<FlashRefusal> Flash::lock() {
    if (lock_) return std::nullopt;
    platform::LockAttempt attempt = platform::MachineLock::Take(firmware::kUpgradeLockName);
    switch (attempt.outcome) {
        case platform::LockAttempt::Outcome::Taken:
            lock_ = std::move(attempt.lock);
            return std::nullopt;
        case platform::LockAttempt::Outcome::Held:
            return FlashRefusal{FlashRefusal::Kind::LockHeld, kLockHeldMessage};
        case platform::LockAttempt::Outcome::Unusable:
            break;
    }
    return FlashRefusal{FlashRefusal::Kind::LockUnusable,
                        "The firmware upgrade lock cannot be used (" + attempt.reason +
                            "), so no upgrade can start safely."};
}

std::variant<FlashOutcome, FlashRefusal> Flash::run(const ProgressFn& progress) {
    if (!lock_) {
        if (std::optional<FlashRefusal> refusal = lock()) return *refusal;
    }
    const platform::PowerState power = platform::ReadPowerState();
    if (power.source == platform::PowerState::Source::Battery) {
        LogLine("note=the computer runs on battery; the firmware upgrade was not started");
        return FlashRefusal{FlashRefusal::Kind::OnBattery, kOnBatteryMessage};
    }
    if (power.source == platform::PowerState::Source::Unknown) {
        LogLine("note=power source unknown (" + power.note + "); the upgrade goes on");
    }
    std::string inhibitorNote;
    std::unique_ptr<platform::SleepInhibitor> inhibitor =
        platform::SleepInhibitor::Take(kProductName, kFlashReason, inhibitorNote);
    if (!inhibitor) LogLine("note=" + inhibitorNote + "; the upgrade goes on");

    FlashOutcome outcome;
    {
        // From here until the outcome is logged, a request to end the program waits.
        platform::DeferredInterruptions deferred(kNotInterruptibleNotice);
        platform::RunOptions options;
        options.watchFor = firmware::kUpgradeSucceeded;
        options.keepAtMost = kFlashOutputKept;
        options.ownSession = true;
        options.inherit.push_back(lock_->Handle());
        if (inhibitor && inhibitor->Handle() >= 0) options.inherit.push_back(inhibitor->Handle());
        ProgressLines lines;
        const auto start = std::chrono::steady_clock::now();
        options.onOutput = [&](std::string_view piece) {
            if (!lines.feed(piece) || !progress) return;
            FlashProgress now;
            now.elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            now.line = platform::DecodeSystemText(lines.latest());
            now.percent = lines.percent();
            progress(now);
        };
        outcome.run = platform::RunCapture(paths_.tool, firmware::UpgradeArguments(paths_), options);
        outcome.completed = outcome.run.markerFound;
        outcome.tail = platform::DecodeSystemText(lines.tail());
        outcome.lastLine = platform::DecodeSystemText(lines.latest());
        LogCutOutput(outcome.run, options);
        LogFileLine("outcome=upgrade started=" + Yes(outcome.run.started) +
                    " exit=" + std::to_string(outcome.run.exitStatus) + " completed=" + Yes(outcome.completed) +
                    " bytes=" + std::to_string(outcome.run.outputBytes));
        if (!outcome.tail.empty()) LogFileLine(OutputRecord(outcome.tail));
        outcome.interruption = platform::DeferredInterruptions::Pending();
        if (outcome.interruption) {
            LogLine("note=asked to end during the upgrade; the program ends now that the tool has exited");
        }
    }
    return outcome;
}

void Flash::LogRestart(bool asked, bool started, const std::string& error) {
    if (!asked) {
        LogFileLine("restart=not asked for");
    } else if (started) {
        LogFileLine("restart=started");
    } else {
        LogFileLine("restart=failed" + (error.empty() ? std::string() : ": " + error));
    }
}

void LogCheckOutcome(const platform::ProcessResult& run, std::string_view verdict) {
    LogFileLine("outcome=check started=" + Yes(run.started) + " exit=" + std::to_string(run.exitStatus) +
                " timedOut=" + Yes(run.timedOut) + " verdict=" + std::string(verdict));
}

}  // namespace app
