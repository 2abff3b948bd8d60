/*
 * Turns the outcomes of firmware checks, flashes, restarts and package tests into events for the
 * system's log. A constant table holds the identities, level, field names and message text of the
 * event kinds. The reporting functions pick a kind and hand their values to ReportEvent; MakeEvent
 * joins these with the table row, and the platform layer writes the result. A value's position
 * decides both its field and its number in the text, so a table row and its callers must change
 * together. A failed write is noted in the log file, at most once per process.
 */
#include "app/events.h"

#include <atomic>

#include "app/firmware.h"
#include "app/flash.h"
#include "app/program.h"

namespace app {

namespace {

using Level = platform::EventLevel;

using Fields = std::array<std::string_view, 6>;
// Four of the six places are filled; the rest stay empty views, and MakeEvent takes the first
// empty name as the end of the list. A gap in the middle would therefore drop the names after it.
constexpr Fields kCheckFields = {"BRENLOW_VERDICT", "BRENLOW_REVISION", "BRENLOW_EXIT_STATUS",
                                 "BRENLOW_REASON"};
// New fields go after a kind's earlier ones: a Windows insert keeps its number.
constexpr Fields kFlashEndFields = {"BRENLOW_EXIT_STATUS",     "BRENLOW_LAST_LINE",
                                    "BRENLOW_SECONDS",         "BRENLOW_OUTPUT_BYTES",
                                    "BRENLOW_REVISION_BEFORE", "BRENLOW_PACKAGE_VERSION"};

// The identities below are published (README, monitoring rules): never change or reuse one.
// clang-format off
constexpr EventKindInfo kKinds[] = {
    {EventKind::CheckLatest, "check-latest", "e18ec3ecf4a449b4a5814653b23f59be", 1001,
     Level::Information, kCheckFields,
     "Disk 0 carries the latest firmware revision %2; no upgrade is needed."},
    {EventKind::CheckUpgradeNeeded, "check-upgrade-needed", "74c6b7d8edae4982bf807f4ba96a4b6e", 1002,
     Level::Warning, kCheckFields,
     "Disk 0 carries the old firmware revision %2; the firmware upgrade is needed."},
    {EventKind::CheckNoInformation, "check-no-information", "0168f27b372b4458bc16edf47994910b", 1003,
     Level::Error, kCheckFields,
     "The firmware tool gave no information about disk 0: %4. Run the program as an administrator."},
    {EventKind::FlashStarted, "flash-started", "87a7ccb1368445398c0e4c3fcef508af", 1010,
     Level::Information, {"BRENLOW_TOOL", "BRENLOW_IMAGE", "BRENLOW_REVISION_BEFORE", "BRENLOW_PACKAGE_VERSION"},
     "The firmware upgrade of disk 0 from revision %3 to the package %4 started (tool %1, image %2). Do not turn "
     "off the computer."},
    {EventKind::FlashCompleted, "flash-completed", "ad99d93b824d47c4a300fc2d8b2a8624", 1011,
     Level::Information, kFlashEndFields,
     "The firmware upgrade of disk 0 from revision %5 to the package %6 completed in %3 seconds (exit status "
     "%1). Restart the computer for the new firmware to take effect."},
    {EventKind::FlashFailed, "flash-failed", "fe7e57439e804ac4bbe108f2281ce538", 1012,
     Level::Error, kFlashEndFields,
     "The firmware upgrade of disk 0 from revision %5 to the package %6 failed: the tool did not report "
     "\"Upgrade completed\" (exit status %1; its last line: %2)."},
    {EventKind::RestartStarted, "restart-started", "96f9dcc304c04050af48e39c7f62d73d", 1020,
     Level::Information, {},
     "The restart of the computer was started, so that the new firmware takes effect."},
    {EventKind::RestartFailed, "restart-failed", "073ac7b313334ab1979d504b09a9ec84", 1021,
     Level::Error, {"BRENLOW_REASON"},
     "The restart of the computer could not be started (%1). Restart the computer for the new firmware to "
     "take effect."},
    {EventKind::RestartPending, "restart-pending", "f94aeaed178e41a8aed08dd6aa3c6492", 1022,
     Level::Warning, {"BRENLOW_REASON"},
     "The firmware upgrade was not started: a completed upgrade awaits the restart of the computer. %1"},
    {EventKind::RefusedLockHeld, "flash-refused-lock-held", "4b39607ac33745fbb0d6be14b1f04887", 1030,
     Level::Warning, {"BRENLOW_REASON"},
     "The firmware upgrade was not started: another upgrade holds the lock. %1"},
    {EventKind::RefusedLockUnusable, "flash-refused-lock-unusable", "8ff43fb96e414d3eacd0bd030c97dc28", 1031,
     Level::Error, {"BRENLOW_REASON"},
     "The firmware upgrade was not started: the upgrade lock cannot be used. %1"},
    {EventKind::RefusedOnBattery, "flash-refused-on-battery", "63cda571d85d4a8d830ea9e35baa9ad3", 1032,
     Level::Warning, {"BRENLOW_REASON"},
     "The firmware upgrade was not started: the computer runs on battery. %1"},
    {EventKind::PackageInvalid, "package-invalid", "979960ab43274010bfba6464026b1d94", 1033,
     Level::Error, {"BRENLOW_FILE", "BRENLOW_REASON"},
     "The firmware tool or image beside this program is damaged or has been changed (%1: %2); it was not "
     "run. Get the program again from its publisher."},
    {EventKind::PackageOlder, "flash-refused-package-older", "7ab1ebc0e02948c0840a269533155d2b", 1034,
     Level::Warning, {"BRENLOW_PACKAGE_VERSION", "BRENLOW_FLASHED_VERSION"},
     "The firmware upgrade was not started: the firmware package beside this program (version %1) is older "
     "than the one last flashed on this computer (version %2)."},
    {EventKind::FlashCheck, "flash-check", "a039db92114c4589b1e8cb7781e4b8ec", 1013,
     Level::Information, kCheckFields,
     "Right before the firmware upgrade, disk 0 was found with the firmware revision %2 (%1)."},
    {EventKind::FlashCheckNoInformation, "flash-check-no-information", "231605f0a4e84fccbadbbeb403cae85d", 1014,
     Level::Error, kCheckFields,
     "Right before the firmware upgrade, the firmware tool gave no information about disk 0: %4. Nothing was "
     "flashed. Run the program as an administrator."},
    {EventKind::PackageUnchecked, "package-unchecked", "89b7d1ab8d6546d39d4175d3984f5752", 1035,
     Level::Warning, {"BRENLOW_FILE", "BRENLOW_REASON"},
     "The firmware package beside this program could not be checked on this computer (%1: %2), so nothing was "
     "run. Run the program as an administrator."},
};
// clang-format on

// A value as an event carries it: control characters (a line end, ESC, BEL, NUL, DEL) shown as
// \xHH, so that no field changes the shape of the journal's entry or of a terminal that shows it;
// at most kEventValueLimit bytes, cut at a letter's boundary.
std::string Value(std::string_view raw) {
    // Escaping comes before measuring, so the limit counts the text as it will be shown: a control
    // character written as \xHH takes four bytes of it, not one.
    const std::string plain = PlainLine(raw, std::string_view::npos);
    std::string_view value(plain);
    if (value.size() <= kEventValueLimit) return std::string(value);
    // value[cut] is the first byte to be left out, and it exists because the value is longer than
    // the limit. While that byte is a UTF-8 continuation byte (10xxxxxx) the cut moves back. If a
    // two-byte letter straddles the limit, the cut moves back by one and the whole letter goes.
    size_t cut = kEventValueLimit;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    // The ellipsis marks the value as shortened; it is added after the cut and is not counted in
    // the limit.
    return std::string(value.substr(0, cut)) + "\u2026";
}

// Set at the first event that could not be written and not cleared again, so a system log that
// stays unavailable does not fill the log file with the same note.
std::atomic<bool> g_toldUnwritten{false};

}  // namespace

// The span points at the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const EventKindInfo> EventKinds() { return kKinds; }

// The kind's number is used directly as the row index, with no search and no range check. The rows
// must therefore stand in the order of the enumerators, not of the event numbers: flash-check with
// 1013 comes after the row with 1034. A new kind needs its row at the matching place.
const EventKindInfo& EventKindOf(EventKind kind) { return kKinds[static_cast<size_t>(kind)]; }

// Values are matched to the row's field names by position. Missing values become empty fields and
// surplus ones are ignored. The views need to last only for the call, because the event gets its
// own copies; callers can pass temporary strings.
platform::SystemEvent MakeEvent(EventKind kind, std::initializer_list<std::string_view> values) {
    const EventKindInfo& info = EventKindOf(kind);
    platform::SystemEvent event;
    event.source = kProductName;
    event.identifier = kEventIdentifier;
    event.messageId = info.messageId;
    event.eventId = info.eventId;
    event.level = info.level;
    auto value = values.begin();
    for (std::string_view name : info.fields) {
        if (name.empty()) break;
        event.fields.emplace_back(std::string(name),
                                  Value(value != values.end() ? *value++ : std::string_view()));
    }
    // The text with the values in place of %1 to %9 (the message table's inserts).
    for (size_t at = 0; at < info.text.size(); ++at) {
        const char c = info.text[at];
        // A percent sign counts as a placeholder only with a digit from 1 to 9 right after it;
        // otherwise it is copied as it stands. Only the table's text is scanned, so a "%1" inside
        // a value, such as a tool's output line, is not expanded.
        if (c == '%' && at + 1 < info.text.size() && info.text[at + 1] >= '1' && info.text[at + 1] <= '9') {
            // Stepping onto the digit here keeps it out of the message, and the loop then moves
            // past it. For "%2" in the check-latest text, n is 1, which is BRENLOW_REVISION.
            const size_t n = static_cast<size_t>(info.text[++at] - '1');
            // A number without a matching field adds nothing, which also keeps the index within
            // the vector.
            if (n < event.fields.size()) event.message += event.fields[n].second;
        } else {
            event.message += c;
        }
    }
    // Added after the text is built, so the event's name takes no placeholder number and the
    // numbering of the row's own fields stays as the table has it.
    event.fields.emplace_back("BRENLOW_EVENT", std::string(info.name));
    return event;
}

void ReportEvent(EventKind kind, std::initializer_list<std::string_view> values) {
    std::string note;
    // The exchange is reached only when the write failed. It sets the flag and returns the old
    // value in one step, so of several threads failing together just one logs the note.
    if (!platform::WriteSystemEvent(MakeEvent(kind, values), note) && !g_toldUnwritten.exchange(true)) {
        LogFileLine("note=" + note + "; events are in this log file only");
    }
}

// The verdict is compared by its name, and any name other than the two revision verdicts is
// reported as no information, with a reason worked out from the run.
void ReportCheck(const platform::ProcessResult& run, std::string_view verdict, bool beforeFlash) {
    // Left empty when the tool did not start, so that a default number is not taken for a real
    // exit status.
    const std::string exitStatus = run.started ? std::to_string(run.exitStatus) : std::string();
    const bool known = verdict == firmware::VerdictName(firmware::Verdict::LatestRevision) ||
                       verdict == firmware::VerdictName(firmware::Verdict::OldRevision);
    // Right before a flash both revisions share one event kind, with the verdict as its first
    // value. This must be tested first: the branches below look at the verdict alone and would
    // report a start-up check instead.
    if (known && beforeFlash) {
        ReportEvent(EventKind::FlashCheck, {verdict, firmware::CleanRevision(run.output), exitStatus, ""});
    } else if (verdict == firmware::VerdictName(firmware::Verdict::LatestRevision)) {
        ReportEvent(EventKind::CheckLatest, {verdict, firmware::CleanRevision(run.output), exitStatus, ""});
    } else if (verdict == firmware::VerdictName(firmware::Verdict::OldRevision)) {
        ReportEvent(EventKind::CheckUpgradeNeeded,
                    {verdict, firmware::CleanRevision(run.output), exitStatus, ""});
    } else {
        // The first matching cause wins, from the earliest stage on: a tool that never started
        // cannot have timed out or reported anything. With an empty startError the reason reads
        // "the tool could not be started (it is missing)".
        const std::string reason =
            !run.started ? "the tool could not be started (" +
                               (run.startError.empty() ? "it is missing" : run.startError) + ")"
            : run.timedOut ? "the tool did not answer within " +
                                 std::to_string(firmware::kInformationTimeLimit.count()) + " seconds"
            : run.stopped ? std::string("the check was stopped")
                          : std::string("the tool's report has no \"Revision\"");
        ReportEvent(beforeFlash ? EventKind::FlashCheckNoInformation : EventKind::CheckNoInformation,
                    {verdict, "", exitStatus, reason});
    }
}

void ReportFlashStarted(const std::filesystem::path& tool, const std::filesystem::path& image,
                        const FlashContext& context) {
    ReportEvent(EventKind::FlashStarted,
                {PathText(tool), PathText(image), context.revisionBefore, context.packageVersion});
}

// Whether the flash counts as completed comes from the outcome's own flag, not from the exit
// status. Both kinds use the same field list, so one set of values serves either.
void ReportFlashEnded(const FlashOutcome& outcome, const FlashContext& context) {
    const std::string exitStatus =
        outcome.run.started ? std::to_string(outcome.run.exitStatus) : std::string();
    // If the tool never ran there is no last line, and the start error takes its place, so the
    // failure text still gives a cause.
    const std::string lastLine = outcome.run.started
                                     ? PlainLine(outcome.lastLine, 200)
                                     : "the tool could not be started: " + outcome.run.startError;
    ReportEvent(outcome.completed ? EventKind::FlashCompleted : EventKind::FlashFailed,
                {exitStatus, lastLine, std::to_string(outcome.endedAt - outcome.startedAt),
                 std::to_string(outcome.run.outputBytes), context.revisionBefore, context.packageVersion});
}

void ReportRestart(bool started, const std::string& error) {
    if (started) {
        ReportEvent(EventKind::RestartStarted, {});
    } else {
        ReportEvent(EventKind::RestartFailed, {error.empty() ? std::string_view("unknown reason") : error});
    }
}

void ReportFlashRefused(const FlashRefusal& refusal) {
    // There is no default case: a kind added without a case here would leave the function with no
    // event written.
    switch (refusal.kind) {
        case FlashRefusal::Kind::LockHeld:
            return ReportEvent(EventKind::RefusedLockHeld, {refusal.message});
        case FlashRefusal::Kind::LockUnusable:
            return ReportEvent(EventKind::RefusedLockUnusable, {refusal.message});
        case FlashRefusal::Kind::OnBattery:
            return ReportEvent(EventKind::RefusedOnBattery, {refusal.message});
        case FlashRefusal::Kind::RestartPending:
            return ReportEvent(EventKind::RestartPending, {refusal.message});
        case FlashRefusal::Kind::NoKeeper:
        case FlashRefusal::Kind::RecordUnusable:  // the log file has the note
        case FlashRefusal::Kind::EndedEarly:
            return;
        case FlashRefusal::Kind::PackageInvalid:
            return;  // written by the package's check itself, with the file and the reason
        case FlashRefusal::Kind::PackageOlder:
            // The order matters: the first version is the package beside the program, the second
            // the one last flashed. Swapped, the message would still read well but say the
            // opposite.
            return ReportEvent(EventKind::PackageOlder, {refusal.packageVersion, refusal.flashedVersion});
    }
}

void ReportPackageInvalid(std::string_view file, std::string_view reason) {
    ReportEvent(EventKind::PackageInvalid, {file, reason});
}

// Kept apart from an invalid package: here the check itself could not be done, so the event is a
// warning and does not call the files damaged.
void ReportPackageUnchecked(std::string_view file, std::string_view reason) {
    ReportEvent(EventKind::PackageUnchecked, {file, reason});
}

}  // namespace app
