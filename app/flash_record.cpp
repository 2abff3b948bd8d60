/*
 * Turns the record of a flash into JSON text and back, and judges from it whether that flash runs,
 * has ended or was interrupted. Two state files are involved: the record, and a progress file that
 * is merged in on reading only when it names the same flash. ReadFlashState reads and parses the
 * record, takes in the progress of a flash without an end, tests the boot and the processes, and
 * leaves the verdict to JudgeFlashRecord. The Save functions write what it reads, and the text
 * functions at the end word a record or state for people.
 */
#include "app/flash_record.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/machine_state.h"
#include "platform/process_identity.h"

namespace app {

namespace {
using Json = nlohmann::json;
}  // namespace

namespace {

// The record's latest line is cut to this many bytes (at a letter's boundary), so that a record
// always fits in the room its start reserves.
constexpr size_t kRecordLineLimit = 512;

std::string CutLine(const std::string& line) {
    if (line.size() <= kRecordLineLimit) return line;
    // Steps back while the first byte left out continues a letter. A three-byte letter at bytes
    // 510 to 512 moves the cut from 512 to 510, so the whole letter goes.
    size_t cut = kRecordLineLimit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return line.substr(0, cut);
}

// The progress of the running flash lies in a file of its own, written often and never flushed:
// the record itself is only ever replaced by a record flushed to disk.
constexpr const char* kProgressName = "last-flash.progress.json";

}  // namespace

std::string FlashRecordText(const FlashRecord& r) {
    Json j;
    j["startedAt"] = r.startedAt;
    // The key is written even without an end: ParseFlashRecord takes null as "not ended", but a
    // missing key as a damaged record.
    j["endedAt"] = r.endedAt ? Json(*r.endedAt) : Json(nullptr);
    j["boot"] = r.boot;
    j["keeper"] = r.keeper;
    j["tool"] = r.tool;
    j["toolStarted"] = r.toolStarted;
    j["exitStatus"] = r.exitStatus ? Json(*r.exitStatus) : Json(nullptr);
    j["completed"] = r.completed;
    j["restartStarted"] = r.restartStarted;
    j["revisionBefore"] = r.revisionBefore;
    j["packageVersion"] = r.packageVersion;
    j["flashedVersion"] = r.flashedVersion;
    j["elapsedMs"] = r.elapsedMs;
    j["percent"] = r.percent ? Json(*r.percent) : Json(nullptr);
    j["line"] = CutLine(r.line);
    // With `replace`, bytes that are not valid UTF-8 become a replacement character; the default
    // handler would throw and the record would not be written.
    std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Blanks up to the reserved size: the end can always be written over it in place.
    if (text.size() + 1 < kFlashRecordReserve) text.resize(kFlashRecordReserve - 1, ' ');
    // A 900-byte record is padded to 4095 bytes and the newline makes it 4096, exactly
    // kFlashRecordReserve. The JSON parser skips the trailing blanks.
    return text + "\n";
}

// Strict on startedAt, endedAt, boot and keeper, without which no state can be judged; other keys
// fall back to a default when absent. A value of the wrong type throws in either case and makes
// the whole text no record.
std::optional<FlashRecord> ParseFlashRecord(std::string_view text) {
    Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    try {
        FlashRecord r;
        r.startedAt = j.at("startedAt").get<int64_t>();
        if (!j.at("endedAt").is_null()) r.endedAt = j.at("endedAt").get<int64_t>();
        r.boot = j.at("boot").get<std::string>();
        r.keeper = j.at("keeper").get<std::string>();
        r.tool = j.value("tool", std::string());
        r.toolStarted = j.value("toolStarted", false);
        if (j.contains("exitStatus") && !j["exitStatus"].is_null()) r.exitStatus = j["exitStatus"].get<int>();
        r.completed = j.value("completed", false);
        r.restartStarted = j.value("restartStarted", false);
        r.revisionBefore = j.value("revisionBefore", std::string());
        r.packageVersion = j.value("packageVersion", std::string());
        r.flashedVersion = j.value("flashedVersion", std::string());
        r.elapsedMs = j.value("elapsedMs", int64_t{0});
        if (j.contains("percent") && !j["percent"].is_null()) r.percent = j["percent"].get<int>();
        r.line = j.value("line", std::string());
        return r;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

FlashState JudgeFlashRecord(const std::optional<FlashRecord>& record, bool flashRunning, bool sameBoot) {
    FlashState state;
    if (!record) return state;
    state.record = *record;
    if (record->endedAt) {
        state.kind = FlashState::Kind::Finished;
        // A flash completed in this boot awaits its restart; after a restart the boot differs and
        // the same record no longer blocks a new flash.
        state.restartPending = record->completed && sameBoot;
    } else {
        state.kind = flashRunning && sameBoot ? FlashState::Kind::Running : FlashState::Kind::Interrupted;
    }
    return state;
}

// A record that is unreadable or damaged gives Kind::None, as a missing one does; only `note`
// tells them apart, so callers must look at it.
FlashState ReadFlashState() {
    platform::StateFileRead read = platform::ReadStateFile(kFlashRecordName);
    if (read.outcome == platform::StateFileRead::Outcome::Missing) return {};
    FlashState state;
    if (read.outcome == platform::StateFileRead::Outcome::Failed) {
        state.note = "the record of the last firmware upgrade cannot be read (" + read.problem + ")";
        return state;
    }
    std::optional<FlashRecord> record = ParseFlashRecord(read.text);
    if (!record) {
        state.note = "the record of the last firmware upgrade cannot be read (it is damaged)";
        return state;
    }
    if (!record->endedAt) {
        // The latest progress, when it is this flash's.
        platform::StateFileRead progress = platform::ReadStateFile(kProgressName);
        Json p = progress.outcome == platform::StateFileRead::Outcome::Read
                     ? Json::parse(progress.text, nullptr, false)
                     : Json();
        try {
            // The progress file may be left from an earlier flash, so both its start time and its
            // keeper must match the record.
            if (p.is_object() && p.value("startedAt", int64_t{-1}) == record->startedAt &&
                p.value("keeper", std::string()) == record->keeper) {
                // Both are read before the record is touched: a wrong type throws here, and the
                // record keeps its own values instead of a mixture.
                const int64_t elapsedMs = p.value("elapsedMs", int64_t{0});
                std::string line = p.value("line", std::string());
                if (p.contains("percent") && p["percent"].is_number_integer()) record->percent = p["percent"].get<int>();
                record->elapsedMs = elapsedMs;
                record->line = std::move(line);
            }
        } catch (const Json::exception&) {
            // Progress that cannot be read is no progress.
        }
    }
    const bool sameBoot = platform::SameBoot(record->boot, platform::BootIdentity());
    // Process identities are tested only within the same boot and only for a flash without an end.
    // The tool counts as well as the keeper, but its identity is empty until it has started.
    const bool running = sameBoot && !record->endedAt &&
                         (platform::ProcessRunning(record->keeper) ||
                          (!record->tool.empty() && platform::ProcessRunning(record->tool)));
    return JudgeFlashRecord(record, running, sameBoot);
}

bool SaveFlashRecord(const FlashRecord& record, bool durable, std::string* problem) {
    return platform::WriteStateFile(kFlashRecordName, FlashRecordText(record), durable, problem);
}

// Uses the same padded text as SaveFlashRecord, so the end of a flash normally needs no more room
// than its start took.
bool SaveFlashRecordInPlace(const FlashRecord& record, std::string* problem) {
    return platform::RewriteStateFileInPlace(kFlashRecordName, FlashRecordText(record), problem);
}

// startedAt and keeper are the keys ReadFlashState matches on. A failed write is ignored, since it
// costs only the display and must not disturb the flash.
void SaveFlashProgress(const FlashRecord& record) {
    Json j;
    j["startedAt"] = record.startedAt;
    j["keeper"] = record.keeper;
    j["elapsedMs"] = record.elapsedMs;
    j["percent"] = record.percent ? Json(*record.percent) : Json(nullptr);
    j["line"] = CutLine(record.line);
    platform::WriteStateFile(kProgressName, j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n",
                             false);
}

void NoteRestartStarted() {
    FlashState state = ReadFlashState();
    // Without a recorded end there is nothing to note, and a running flash's record is left to its
    // keeper.
    if (state.kind != FlashState::Kind::Finished) return;
    state.record.restartStarted = true;
    SaveFlashRecord(state.record, true);
}

int64_t SecondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {
// A time in UTC or in local time, as strftime writes it with `format`.
std::string TimeText(int64_t seconds, bool utc, const char* format) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
#ifdef _WIN32
    // The two platforms take the arguments in opposite order: result first here, time first in the
    // POSIX calls.
    utc ? gmtime_s(&parts, &t) : localtime_s(&parts, &t);
#else
    utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}
}  // namespace

std::string UtcText(int64_t seconds) { return TimeText(seconds, true, "%Y-%m-%dT%H:%M:%SZ"); }
std::string LocalText(int64_t seconds) { return TimeText(seconds, false, "%Y-%m-%d %H:%M"); }

std::string RunningFlashText(const FlashRecord& record) {
    // The wall clock can be set back during a flash; the difference is then held at 0 instead of
    // going negative.
    const long seconds = static_cast<long>(std::max<int64_t>(0, SecondsNow() - record.startedAt));
    char clock[32];
    // Minutes are not carried into hours: 42 seconds give "0:42", 3725 give "62:05".
    std::snprintf(clock, sizeof clock, "%ld:%02ld", seconds / 60, seconds % 60);
    std::string text = "started " + LocalText(record.startedAt) + ", " + clock + " so far";
    if (record.percent) text += ", " + std::to_string(*record.percent) + "%";
    if (!record.line.empty()) text += ", " + record.line;
    return text;
}

std::string FlashEndText(const FlashState& state) {
    const FlashRecord& r = state.record;
    switch (state.kind) {
        case FlashState::Kind::None:
        case FlashState::Kind::Running:
            return {};
        case FlashState::Kind::Interrupted:
            return InterruptedText(r);
        case FlashState::Kind::Finished:
            break;
    }
    // Only Finished gets here, which JudgeFlashRecord gives just to records with an end, so
    // endedAt can be dereferenced.
    if (r.completed) return "The firmware upgrade completed (ended " + LocalText(*r.endedAt) + ").";
    // Comes before the exit status, because a tool that never started has none.
    if (!r.toolStarted) return "The firmware upgrade failed: the firmware tool could not be started.";
    return "The firmware upgrade failed (exit status " + std::to_string(r.exitStatus.value_or(-1)) + ", ended " +
           LocalText(*r.endedAt) + ").";
}

std::string InterruptedText(const FlashRecord& record) {
    // Only the start can be named, as an interrupted flash has no recorded end.
    return "The last firmware upgrade was interrupted (started " + LocalText(record.startedAt) +
           "). Run the upgrade again.";
}

}  // namespace app
