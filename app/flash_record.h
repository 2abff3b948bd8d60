// The record of the last firmware flash on this machine: the product's memory of the disk's state.
// The keeper writes it when a flash starts (before the tool runs), while it runs (its progress) and
// when it ends; every front end reads it to tell whether a flash is running, how the last one ended,
// and whether a completed flash still awaits its restart. It lies in the machine's state place
// (platform/machine_state.h), which only root / administrators can write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

inline constexpr const char* kFlashRecordName = "last-flash.json";

inline constexpr const char* kRestartPendingMessage =
    "The firmware was upgraded. Restart the computer for it to take effect.";

struct FlashRecord {
    int64_t startedAt = 0;           // seconds since 1970 (UTC): the keeper is about to start the tool
    std::optional<int64_t> endedAt;  // none: not ended (running, or interrupted)
    std::string boot;                // the boot it happened in (platform::BootIdentity)
    std::string keeper;              // the keeper's process identity
    std::string tool;                // the tool's, once it has started (empty before)
    std::optional<int> exitStatus;   // the tool's, once it has exited
    bool toolStarted = false;        // the tool could be started
    bool completed = false;          // "Upgrade completed" was seen
    bool restartStarted = false;     // a front end started the restart afterwards
    std::string revisionBefore;      // the revision disk 0 carried right before the flash
    std::string packageVersion;      // the version of the package flashed (its manifest's)
    // The version of the package last flashed on this machine (the last flash that completed, this
    // one or an earlier one): an older package is flashed only when asked for by name.
    std::string flashedVersion;
    // While it runs: the latest progress.
    int64_t elapsedMs = 0;
    std::optional<int> percent;
    std::string line;  // the tool's latest line, decoded
};

std::string FlashRecordText(const FlashRecord& record);
// Nothing when the text is not a record.
std::optional<FlashRecord> ParseFlashRecord(std::string_view text);

// What the record tells now.
struct FlashState {
    enum class Kind {
        None,         // no flash recorded (or a record that cannot be read: note says why)
        Running,      // a keeper runs a flash now
        Finished,     // the last flash ended (completed or not)
        Interrupted,  // the last flash started and never ended: its keeper is gone
    };
    Kind kind = Kind::None;
    FlashRecord record;
    bool restartPending = false;  // Finished, completed, and no restart since (the same boot)
    std::string note;             // a record that cannot be read: why
};

// The state from a record, the process test and the boot (a pure rule). `flashRunning`: its keeper,
// or its tool, runs now (a tool whose keeper was killed still writes the disk).
FlashState JudgeFlashRecord(const std::optional<FlashRecord>& record, bool flashRunning, bool sameBoot);

// Reads the record and tells the state now.
FlashState ReadFlashState();

// The least size of a record's file: the room that its end is written into in place when no new
// file can be made (a full disk).
inline constexpr size_t kFlashRecordReserve = 4096;

// Writes the record whole (a new file, renamed over the old); `durable` at its start and end.
// False (with why) when it could not.
bool SaveFlashRecord(const FlashRecord& record, bool durable, std::string* problem = nullptr);
// Writes the record over the old one in place, flushed to disk: for when no new file can be made.
bool SaveFlashRecordInPlace(const FlashRecord& record, std::string* problem = nullptr);
// Writes the running flash's progress (elapsed time, percentage, latest line) beside the record,
// never over it; not flushed. ReadFlashState takes it into a running flash's record.
void SaveFlashProgress(const FlashRecord& record);

// Notes in the record that the restart of the last flash was started.
void NoteRestartStarted();

// Times for people and reports: "2026-12-15T08:07:10Z", and the local "2026-12-15 09:07".
std::string UtcText(int64_t seconds);
std::string LocalText(int64_t seconds);
int64_t SecondsNow();

// One line on a flash someone runs now: "started 09:07, 0:42 so far, 42%, Writing ... 42%".
std::string RunningFlashText(const FlashRecord& record);
// How a flash ended, for a status line: "The firmware upgrade completed." and so on.
std::string FlashEndText(const FlashState& state);
// The sentence for an interrupted flash.
std::string InterruptedText(const FlashRecord& record);

}  // namespace app
