// One firmware flash, as both front ends drive it (the window and BrenlowCli): the machine-wide
// lock, the power rule, the sleep and shutdown inhibitor, the tool run that outlives its starter,
// its progress, its outcome and the log entry, released in reverse order whatever ends it. The
// front ends only present what it reports. Nothing here touches the toolkit.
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
        LockHeld,      // another upgrade holds the machine-wide lock
        LockUnusable,  // the lock's place cannot be used
        OnBattery,     // the machine runs on battery
    };
    Kind kind;
    std::string message;  // a sentence for the user, naming the cause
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
    platform::ProcessResult run;  // output: the start of the output (kFlashOutputKept)
    bool completed = false;       // "Upgrade completed" was found anywhere in the output
    std::string tail;             // the last lines of the output (at most kOutcomeTailBytes), decoded
    std::string lastLine;         // the last non-empty line of the output, decoded
    int interruption = 0;         // a request to end the program that came during the flash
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

class Flash {
public:
    explicit Flash(firmware::ToolPaths paths);
    ~Flash();
    Flash(const Flash&) = delete;
    Flash& operator=(const Flash&) = delete;

    // Takes the machine-wide upgrade lock; nothing when it is held now by this flash, else why not.
    // BrenlowCli takes it before it asks the tool anything; the window before its flash.
    std::optional<FlashRefusal> lock();
    bool locked() const noexcept { return lock_ != nullptr; }

    // Runs the upgrade; the lock must be held. Reads the power state (on battery: refused, nothing
    // starts), takes the inhibitor, defers requests to end the program, runs the tool in a session
    // of its own with the lock and the inhibitor inherited, calls `progress` as output arrives (on
    // this thread), and logs the outcome. May run on any thread.
    std::variant<FlashOutcome, FlashRefusal> run(const ProgressFn& progress = {});

    // Logs what became of the restart: not asked for, started, or failed with the reason.
    static void LogRestart(bool asked, bool started, const std::string& error = {});

    // The line logged before the tool starts: the tool and its arguments.
    std::string commandLine() const;

private:
    firmware::ToolPaths paths_;
    std::unique_ptr<platform::MachineLock> lock_;
};

// Logs the outcome of a check to the log file: the exit status, the verdict and the last lines.
void LogCheckOutcome(const platform::ProcessResult& run, std::string_view verdict);

}  // namespace app
