// One firmware flash, as both front ends ask for it (the window and BrenlowCli): the flash itself
// runs in a keeper process (app/keeper.h) that outlives whichever front end started it; a front end
// starts the keeper, follows its progress and reads its outcome, or follows a flash that another
// front end started. Nothing here touches the toolkit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/firmware.h"
#include "app/flash_record.h"
#include "app/package.h"
#include "platform/machine_lock.h"
#include "platform/process.h"

namespace app {

inline constexpr const char* kProductName = "Upgrade FW Info Tools";
inline constexpr const char* kFlashReason = "Firmware upgrade in progress; do not turn off the computer";
inline constexpr const char* kNotInterruptibleNotice =
    "The firmware is being written and cannot be interrupted; this ends by itself when the tool is done.";
inline constexpr const char* kLockHeldMessage =
    "Another firmware upgrade is running on this computer. Try again when it has finished.";
inline constexpr const char* kFlashStatusText = "Upgrading the firmware. Do not turn off the computer.";
inline constexpr const char* kOnBatteryMessage = "Connect the computer to AC power before upgrading the firmware.";

// Why a flash did not start.
struct FlashRefusal {
    enum class Kind {
        LockHeld,        // another upgrade holds the machine-wide lock
        LockUnusable,    // the lock's place cannot be used
        OnBattery,       // the machine runs on battery
        RestartPending,  // a completed flash awaits the restart: nothing to flash
        NoKeeper,        // the keeper could not be started, or ended without an outcome
        PackageInvalid,  // the firmware package beside the program failed its check
        PackageOlder,    // the package is older than the one last flashed (and no --allow-older)
        RecordUnusable,  // the record of the flash cannot be written: nothing may be flashed
        EndedEarly,      // the keeper was asked to end (SIGTERM) before the flash started
    };
    Kind kind;
    std::string message;  // a sentence for the user, naming the cause
    std::optional<package::Problem> package = {};  // PackageInvalid: which file, and why
    std::string packageVersion = {};                // PackageOlder: the package's version
    std::string flashedVersion = {};                // PackageOlder: the version last flashed
};

// What the tool has shown so far.
struct FlashProgress {
    std::chrono::milliseconds elapsed{0};
    std::string line;            // its latest non-empty output line, decoded, without line end
    std::optional<int> percent;  // the percentage in that line, when it holds one
};
using ProgressFn = std::function<void(const FlashProgress&)>;

// How much of a flash's output is kept whole (the start); its last lines are kept besides.
inline constexpr size_t kFlashOutputKept = size_t{1} << 20;
// How much of the end of the output the log entry holds.
inline constexpr size_t kOutcomeTailBytes = 4096;

struct FlashOutcome {
    platform::ProcessResult run;  // output: the start of the output (kFlashOutputKept), decoded
    bool completed = false;       // "Upgrade completed" was found anywhere in the output
    std::string tail;             // the last lines of the output (at most kOutcomeTailBytes), decoded
    std::string lastLine;         // the last non-empty line of the output, decoded
    int64_t startedAt = 0;        // seconds since 1970 (UTC)
    int64_t endedAt = 0;
};

// The information query as the keeper ran it under the lock, right before the flash.
struct CheckRun {
    platform::ProcessResult run;  // output: the report (decoded, at most kReportKept)
    std::string packageVersion;   // the checked package's version (its manifest's); empty when unknown
    int64_t startedAt = 0;
    int64_t endedAt = 0;
};

// The latest non-empty line of text and the percentage it holds, from output seen piece by piece.
// A line ends at LF or CR (a progress bar rewrites its line with CR).
class ProgressLines {
public:
    // Takes the next raw piece; true when the latest line changed.
    bool feed(std::string_view piece);
    const std::string& latest() const noexcept { return latest_; }  // raw bytes
    std::optional<int> percent() const noexcept { return percent_; }
    // The last bytes of the output (at most kOutcomeTailBytes, starting at a line when it can).
    std::string tail() const;

private:
    std::string partial_;  // the line being written, at most a few KiB of it
    std::string latest_;
    std::optional<int> percent_;
    std::string tail_;
};

// The percentage a line of tool output holds: the last number of 0 to 100 right before a '%'.
std::optional<int> PercentIn(std::string_view line);

// A line of tool output (UTF-8) for a one-line display: control characters shown as \xHH, cut to
// at most `letters` letters with an ellipsis.
std::string PlainLine(std::string_view line, size_t letters);

// What a front end hears from its keeper while the flash goes on. Each is called on the thread that
// follows the keeper.
struct KeeperEvents {
    std::function<void(std::string_view)> onLine;        // a log line of the keeper's (e.g. a note)
    std::function<void()> onWaiting;                     // the lock is held by a check; the keeper waits
    std::function<void(const CheckRun&)> onChecked;      // the keeper's check under the lock
    std::function<void()> onFlashStarted;                // the tool is starting
    std::function<void(const FlashProgress&)> onProgress;
    std::function<void(std::string_view)> onToolError;   // what the tool wrote to its standard error
};

// What came of a flash asked of a keeper.
struct KeeperReport {
    std::optional<FlashRefusal> refusal;  // nothing was flashed, and why
    std::optional<CheckRun> check;        // the keeper's check (none when refused before it)
    std::optional<FlashOutcome> outcome;  // the flash (none when the check found nothing to flash)
};

// The machine-wide lock as a check or a keeper takes it: a check that holds it is waited for (at
// most a check's time limit and a little more); a running flash is never waited for.
struct LockWait {
    enum class Outcome {
        Taken,         // lock holds the lock
        FlashRunning,  // a flash runs now (state tells which): nothing may ask the disk
        Unusable,      // the lock's place cannot be used (reason); no flash can start either
        Held,          // held past the waiting time, or `stop` asked to stop
    };
    Outcome outcome = Outcome::Held;
    std::unique_ptr<platform::MachineLock> lock;
    FlashState state;    // FlashRunning: the running flash's
    std::string reason;  // Unusable: the place and the system's reason
};
LockWait TakeLockAfterChecks(const std::function<bool()>& stop = {}, const std::function<void()>& onWaiting = {});

// The line logged before the tool starts: the tool and its arguments.
std::string UpgradeCommandLine(const firmware::ToolPaths& paths);

// Starts a keeper for the program in `programDirectory` and follows it until it has ended: its
// check under the lock, and the flash when the check still finds the old revision. Blocks; may run
// on any thread.
// `allowOlder`: a package older than the one last flashed is flashed too (else refused).
KeeperReport FlashInKeeper(const std::filesystem::path& programDirectory, const KeeperEvents& events = {},
                           bool allowOlder = false);

// The refusal of a package older than the one last flashed, naming both versions.
FlashRefusal PackageOlderRefusal(const std::string& packageVersion, const std::string& flashedVersion);

// The refusal a front end gives when a flash runs now (started by another front end): the lock is
// held, with the running flash's progress in its message.
FlashRefusal RunningFlashRefusal(const struct FlashRecord& record);

// Logs what became of the restart: not asked for, started, or failed with the reason; a started
// restart is noted in the flash's record.
void LogRestart(bool asked, bool started, const std::string& error = {});

// Logs the outcome of a check to the log file: the exit status, the verdict and the last lines;
// and writes its event (`beforeFlash`: the keeper's own check right before a flash).
void LogCheckOutcome(const platform::ProcessResult& run, std::string_view verdict, bool beforeFlash = false);

// The firmware package beside the program, checked right before its tool runs: what runs are the
// checked private copies in the state folder, which last as long as this object.
struct CheckedPackage {
    std::unique_ptr<package::Verified> verified;  // null when refused
    firmware::ToolPaths run;                      // the copies that run and are handed on
    std::optional<package::Problem> problem;      // why the package was refused
    // The user's sentence for a refused package.
    std::string message() const { return problem ? package::DamagedMessage(*problem) : std::string(); }
};
// A check runs the tool only and reads the image where it lies; a flash hands the image's copy on.
enum class PackageUse { Check, Flash };
// Checks the package of `shown` (the files as the program's folder shows them) for `use`, logging
// a refusal, or where the copies are.
CheckedPackage CheckPackage(const firmware::ToolPaths& shown, PackageUse use);

}  // namespace app
