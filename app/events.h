// What came of each run, as one event in the system's log (the systemd journal, the Windows Event
// Log) where fleet administrators collect it. Each kind of event has a stable identity that
// documentation and monitoring rules name: its name, a 128-bit id (the journal's MESSAGE_ID) and an
// event id (Windows; the message table packaging/windows/events.mc holds its text), a level and
// its fields. Whoever records an outcome writes its event: the keeper for a flash and its
// refusals, the window and BrenlowCli for their checks and for the restart.
//
// Writing an event never fails a run: without a journal or an event source, a "note=" line in the
// log file says so, once per process.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/event_log.h"
#include "platform/process.h"

namespace app {

struct FlashRefusal;
struct FlashOutcome;

enum class EventKind {
    CheckLatest,
    CheckUpgradeNeeded,
    CheckNoInformation,
    FlashStarted,
    FlashCompleted,
    FlashFailed,
    RestartStarted,
    RestartFailed,
    RestartPending,
    RefusedLockHeld,
    RefusedLockUnusable,
    RefusedOnBattery,
    PackageInvalid,
    PackageOlder,
    FlashCheck,
    FlashCheckNoInformation,
    PackageUnchecked,
};

struct EventKindInfo {
    EventKind kind;
    std::string_view name;       // BRENLOW_EVENT
    std::string_view messageId;  // MESSAGE_ID: 32 lowercase hex digits, never changed
    uint32_t eventId;            // the Windows event id, never changed
    platform::EventLevel level;
    // The event's own fields, in order; the text's %1, %2, ... are their values.
    std::array<std::string_view, 6> fields;
    std::string_view text;
};

// Every kind, in the order of EventKind.
std::span<const EventKindInfo> EventKinds();
const EventKindInfo& EventKindOf(EventKind kind);

// The journal's SYSLOG_IDENTIFIER of every event.
inline constexpr std::string_view kEventIdentifier = "upgrade-fw-info-tools";
// The most of a field's value an event carries (a tool's line is cut to this).
inline constexpr size_t kEventValueLimit = 1024;

// The event of `kind` with these values of its fields (in the table's order; missing ones empty):
// its text with the values in place, its fields and BRENLOW_EVENT.
platform::SystemEvent MakeEvent(EventKind kind, std::initializer_list<std::string_view> values);

// Writes the event; a log that cannot be written is told once per process in the log file.
void ReportEvent(EventKind kind, std::initializer_list<std::string_view> values);

// The events of the central places.
// A check's event: check-* for the checks of the window and BrenlowCli, flash-check* for the
// keeper's own check right before a flash (so that counting check-upgrade-needed counts machines
// found needing the upgrade, not every upgrade that ran).
void ReportCheck(const platform::ProcessResult& run, std::string_view verdict, bool beforeFlash = false);
// What a flash events carry besides their own fields: the revision disk 0 carried before it and
// the package's version (its manifest's).
struct FlashContext {
    std::string revisionBefore;
    std::string packageVersion;
};
void ReportFlashStarted(const std::filesystem::path& tool, const std::filesystem::path& image,
                        const FlashContext& context);
void ReportFlashEnded(const FlashOutcome& outcome, const FlashContext& context);
void ReportRestart(bool started, const std::string& error);
// A refused flash (lock held, lock unusable, on battery, restart pending); a keeper that could not
// be started writes none (its starter logs why).
void ReportFlashRefused(const FlashRefusal& refusal);
// The firmware package beside the program failed its check: the file and the reason.
void ReportPackageInvalid(std::string_view file, std::string_view reason);
// The firmware package could not be checked on this computer (not elevated, no private place for
// the copies): the place or file and the reason.
void ReportPackageUnchecked(std::string_view file, std::string_view reason);

}  // namespace app
