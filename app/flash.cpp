#include "app/flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "app/events.h"
#include "app/program.h"
#include "app/kept_copies.h"
#include "platform/kept_copies.h"
#include "platform/machine_state.h"
#include "platform/process_identity.h"

namespace app {

namespace {

// The part of a line that is kept while it is being written: a progress line is short.
constexpr size_t kPartialLineLimit = 4096;

bool Blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string Yes(bool value) { return value ? "yes" : "no"; }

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

LockWait TakeLockAfterChecks(const std::function<bool()>& stop, const std::function<void()>& onWaiting) {
    // A check is cut off after kInformationTimeLimit: a lock held longer is no check's.
    const auto until = std::chrono::steady_clock::now() + firmware::kInformationTimeLimit + std::chrono::seconds(5);
    bool toldWaiting = false;
    for (;;) {
        LockWait wait;
        // Also when the lock is free: a flash whose keeper was killed still runs while its tool does.
        wait.state = ReadFlashState();
        if (wait.state.kind == FlashState::Kind::Running) {
            wait.outcome = LockWait::Outcome::FlashRunning;
            return wait;
        }
        platform::LockAttempt attempt = platform::MachineLock::Take(firmware::kUpgradeLockName);
        if (attempt.outcome == platform::LockAttempt::Outcome::Taken) {
            wait.outcome = LockWait::Outcome::Taken;
            wait.lock = std::move(attempt.lock);
            return wait;
        }
        if (attempt.outcome == platform::LockAttempt::Outcome::Unusable) {
            wait.outcome = LockWait::Outcome::Unusable;
            wait.reason = attempt.reason;
            return wait;
        }
        if (std::chrono::steady_clock::now() >= until || (stop && stop())) return wait;
        if (!toldWaiting && onWaiting) onWaiting();
        toldWaiting = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string UpgradeCommandLine(const firmware::ToolPaths& paths) {
    return firmware::CommandLineText(paths.tool, firmware::UpgradeArguments(paths));
}

FlashRefusal PackageOlderRefusal(const std::string& packageVersion, const std::string& flashedVersion) {
    FlashRefusal refusal{FlashRefusal::Kind::PackageOlder,
                         "The firmware package beside this program (version " + packageVersion +
                             ") is older than the one last flashed on this computer (version " + flashedVersion +
                             "), so nothing was run. To flash the older package all the same, run "
                             "BrenlowCli upgrade --allow-older."};
    refusal.packageVersion = packageVersion;
    refusal.flashedVersion = flashedVersion;
    return refusal;
}

FlashRefusal RunningFlashRefusal(const FlashRecord& record) {
    return FlashRefusal{FlashRefusal::Kind::LockHeld,
                        std::string(kLockHeldMessage) + " (The running upgrade " + RunningFlashText(record) + ".)"};
}

void LogRestart(bool asked, bool started, const std::string& error) {
    if (!asked) {
        LogFileLine("restart=not asked for");
    } else if (started) {
        LogFileLine("restart=started");
        NoteRestartStarted();
    } else {
        LogFileLine("restart=failed" + (error.empty() ? std::string() : ": " + error));
    }
    if (asked) ReportRestart(started, error);
}

void LogCheckOutcome(const platform::ProcessResult& run, std::string_view verdict, bool beforeFlash) {
    LogFileLine("outcome=check started=" + Yes(run.started) + " exit=" + std::to_string(run.exitStatus) +
                " timedOut=" + Yes(run.timedOut) + " verdict=" + std::string(verdict));
    ReportCheck(run, verdict, beforeFlash);
}

namespace {

// Folders of copies whose owner was killed before it could remove them (a keeper ended by force in
// a flash, a window killed during its check): each has the record of its owner beside it, written
// as soon as the folder exists ("<boot>\n<process identity>\n"), and goes once that process has
// gone.
void RemoveLeftCopies(const std::filesystem::path& state, const std::string& boot) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(state, ec)) {
        const std::string name = PathText(entry.path().filename());
        // Only what has its owner's record is ever removed: nothing else in the folder is taken
        // for copies.
        if (!name.starts_with("package-") || !name.ends_with(package::kOwnerSuffix)) continue;
        const platform::StateFileRead owner = platform::ReadStateFile(name);
        if (owner.outcome != platform::StateFileRead::Outcome::Read) continue;
        const size_t end = owner.text.find('\n');
        if (end == std::string::npos) continue;
        const std::string ownerBoot = owner.text.substr(0, end);
        std::string identity = owner.text.substr(end + 1);
        while (!identity.empty() && identity.back() == '\n') identity.pop_back();
        if (platform::SameBoot(ownerBoot, boot) && platform::ProcessRunning(identity)) continue;
        std::error_code removed;
        std::filesystem::remove_all(state / PathFromText(name.substr(0, name.size() - std::strlen(package::kOwnerSuffix))),
                                    removed);
        if (!removed) std::filesystem::remove(entry.path(), removed);
    }
}

}  // namespace

namespace {

#ifdef BRENLOW_BENCH_UNCHECKED_PACKAGE
constexpr bool kUncheckedForBench = true;
#else
constexpr bool kUncheckedForBench = false;
#endif

}  // namespace

CheckedPackage CheckPackage(const firmware::ToolPaths& shown, PackageUse use) {
    CheckedPackage checked;
    if constexpr (kUncheckedForBench) {
        // Only the benchmarks' build of the programs without the package's check (never shipped):
        // the files run where they lie.
        checked.verified = std::make_unique<package::Verified>(package::Manifest{}, std::filesystem::path());
        checked.run = shown;
        return checked;
    }
    auto refuse = [&](package::Problem problem) {
        if (problem.here) {
            LogLine("note=the firmware package could not be checked here (" + problem.file + ": " + problem.reason +
                    "); its tool was not run");
            ReportPackageUnchecked(problem.file, problem.reason);
        } else {
            LogLine("note=the firmware package was refused (" + problem.file + ": " + problem.reason +
                    "); its tool was not run");
            ReportPackageInvalid(problem.file, problem.reason);
        }
        checked.verified.reset();  // nothing of a refused package runs, not even what was copied
        checked.problem = std::move(problem);
        return std::move(checked);
    };
    std::string reason;
    const std::optional<std::filesystem::path> state = platform::StateFolder(&reason);
    if (!state) return refuse({"the folder for checked copies", reason, true});
    const std::string boot = platform::BootIdentity();
    RemoveLeftCopies(*state, boot);
    const std::optional<minisign::PublicKey> key = minisign::ParsePublicKey(package::TrustedKeyText());
    if (!key) return refuse({package::kSignatureName, "unknown key"});
    const std::string image = PathText(shown.image.filename());
    auto copied = [&](std::string_view name) { return use == PackageUse::Flash || name != image; };
    // The owner's record, beside the folder before anything is copied into it.
    auto made = [&boot](const std::filesystem::path& folder) {
        platform::WriteStateFile(PathText(folder.filename()) + package::kOwnerSuffix,
                                 boot + "\n" + platform::ThisProcessIdentity() + "\n", false);
    };
    package::Keeping keep;
    // Verified copies kept from run to run: only a digest that is new is read from the package. A
    // check names them in a folder that stays too; a flash in a private folder of its own, and
    // hashes the kept bytes again.
    std::optional<std::filesystem::path> keptFolder =
        platform::KeptCopiesFolder(*state, package::kKeptCopiesFolder, &reason);
    if (keptFolder && use == PackageUse::Check) {
        const std::optional<std::filesystem::path> checkFolder =
            platform::KeptCopiesFolder(*keptFolder, package::kCheckFolder, &reason);
        if (!checkFolder) keptFolder.reset();
        keep.folder = checkFolder.value_or(std::filesystem::path());
    }
    if (!keptFolder) return refuse({"the folder for checked copies", reason, true});
    const package::KeptCopies kept(*keptFolder, use == PackageUse::Flash);
    keep.take = [&kept](const package::Entry& entry, const std::filesystem::path& file,
                        const std::filesystem::path& copy) { return kept.take(entry, file, copy); };
    // A check takes a manifest and signature found signed before as signed; a flash checks the
    // signature every time, as it hashes every byte it hands on.
    std::optional<std::array<uint8_t, 32>> seal;
    if (use == PackageUse::Check) {
        keep.signedBefore = [&kept, &seal](const std::array<uint8_t, 32>& sealed) {
            seal = sealed;
            return kept.signedBefore(sealed);
        };
        keep.signedNow = [&kept](const std::array<uint8_t, 32>& sealed) { kept.recordSigned(sealed); };
    }
    auto verify = [&] {
        return package::Verify(shown.tool.parent_path(), std::span(&*key, 1), PathText(shown.tool.filename()), *state,
                               copied, made, keep);
    };
    auto verified = verify();
    if (auto* problem = std::get_if<package::Problem>(&verified);
        problem && problem->reason == package::kNameInUse && !keep.folder.empty()) {
        // A name in the check's folder that cannot be freed (Windows: a program holds the earlier
        // copy open without sharing its deletion): this run names the kept copies in a private
        // folder of its own, as a flash does.
        keep.folder.clear();
        verified = verify();
    }
    if (auto* problem = std::get_if<package::Problem>(&verified)) return refuse(std::move(*problem));
    checked.verified = std::move(std::get<std::unique_ptr<package::Verified>>(verified));
    kept.keepOnly(checked.verified->manifest(), seal);
    if (!checked.verified->manifest().find(image)) return refuse({image, "not in the manifest"});
    checked.run.tool = checked.verified->copyOf(PathText(shown.tool.filename()));
    checked.run.image = use == PackageUse::Flash ? checked.verified->copyOf(image) : shown.image;
    LogLine("note=the tool runs from checked copies in " + PathText(*state));
    return checked;
}

}  // namespace app
