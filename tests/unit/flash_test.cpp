// The flash's pure parts: what a progress line says, what the log keeps of the output, and where
// the machine's power comes from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>

#include "app/flash.h"
#include "platform/power.h"

namespace fs = std::filesystem;

// Feeds fixed texts, made-up power supply folders and hand-built records to the code around a
// flash. Output arrives in pieces at ProgressLines, which joins them into lines, offers the latest
// one with its percentage and keeps a bounded tail for the log. A flash record is judged together
// with two outside facts, whether its keeper runs and whether the boot is the same, and has to
// survive being written as text and parsed again.
TEST(Flash, PercentInALine) {
    // The last valid percentage in the line wins, so "50% then 70%" gives 70. A fraction is
    // dropped, not rounded: 42.5 gives 42. Digits are taken as a whole number, so 1234% is not
    // read as 34% and the 60 before it stands.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"Writing firmware ... 10%", 10},
        {"Writing firmware ... 100%", 100},
        {"Writing 0% done", 0},
        {"progress 42.5 %", 42},
        {"step 3 of 5, 60%, block 1234%", 60},  // a number above 100 is no percentage
        {"1000%", std::nullopt},
        {"Writing firmware", std::nullopt},
        {"%", std::nullopt},
        {"50% then 70%", 70},
    };
    for (const auto& [line, percent] : cases) EXPECT_EQ(app::PercentIn(line), percent) << line;
}

TEST(Flash, TheLatestLineOfOutputInPieces) {
    app::ProgressLines lines;
    // The result tells whether a line was completed; "Writing fir" has no line end yet and waits
    // for the next piece.
    EXPECT_FALSE(lines.feed("Writing fir"));
    EXPECT_TRUE(lines.feed("mware ... 10%\r\n"));
    EXPECT_EQ(lines.latest(), "Writing firmware ... 10%");
    EXPECT_EQ(lines.percent(), 10);
    // A bar that rewrites its line with CR, blank lines between, a line still being written.
    EXPECT_TRUE(lines.feed("20%\r30%\r\n\n   \nVerif"));
    // The blank lines do not replace 30%, and "Verif" does not count until its line end arrives.
    EXPECT_EQ(lines.latest(), "30%");
    EXPECT_EQ(lines.percent(), 30);
    EXPECT_TRUE(lines.feed("ying\n"));
    EXPECT_EQ(lines.latest(), "Verifying");
    // The percentage belongs to the latest line only: the earlier 30 is not carried over to a line
    // without one.
    EXPECT_EQ(lines.percent(), std::nullopt);
}

TEST(Flash, TheLogKeepsOnlyTheLastLinesOfAFlood) {
    app::ProgressLines lines;
    std::string line(99, 'x');
    line += '\n';
    for (int i = 0; i < 100000; ++i) lines.feed(line);
    lines.feed("Upgrade completed\n");
    std::string tail = lines.tail();
    EXPECT_LE(tail.size(), app::kOutcomeTailBytes);
    EXPECT_TRUE(tail.ends_with("Upgrade completed\n"));
    EXPECT_EQ(tail.front(), 'x');
    // Each flood line is 99 letters and a line break, 100 bytes, and the closing line is 18. Any
    // number of whole lines therefore leaves a remainder of 18, while a first line cut in half
    // would change it.
    EXPECT_EQ(tail.size() % 100, 18u);  // whole lines only
}

TEST(Flash, AToolLineShownOnOneLine) {
    EXPECT_EQ(app::PlainLine("Writing\tfirmware\x1b[1m", 80), "Writing\\x09firmware\\x1B[1m");
    EXPECT_EQ(app::PlainLine("[exec rm -rf ~] {", 80), "[exec rm -rf ~] {");
    EXPECT_EQ(app::PlainLine("abcdef", 4), "abc\u2026");
    // The limit counts characters, not bytes, and includes the ellipsis: three two-byte letters
    // and the ellipsis make 4.
    EXPECT_EQ(app::PlainLine("\u00e4\u00f6\u00fc\u00df\u00e4", 4), "\u00e4\u00f6\u00fc\u2026");
    EXPECT_EQ(app::PlainLine("abcd", 4), "abcd");
}

namespace {

// A folder laid out like /sys/class/power_supply with the given supplies.
fs::path Supplies(const std::string& name, const std::map<std::string, std::map<std::string, std::string>>& supplies) {
    // The process id keeps test programs running at the same time out of each other's folders; the
    // caller removes the folder.
    fs::path root = fs::temp_directory_path() / ("brenlow-power-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& [supply, attributes] : supplies) {
        fs::create_directories(root / supply);
        // The temporary stream is closed at the end of this statement, so the value is on disk
        // before anything reads it.
        for (const auto& [key, value] : attributes) std::ofstream(root / supply / key) << value << "\n";
    }
    return root;
}

}  // namespace

TEST(Flash, WhereThePowerComesFrom) {
    using Source = platform::PowerState::Source;
    const std::map<std::string, std::string> acOn{{"type", "Mains"}, {"online", "1"}};
    const std::map<std::string, std::string> acOff{{"type", "Mains"}, {"online", "0"}};
    const std::map<std::string, std::string> usbOn{{"type", "USB"}, {"online", "1"}};
    const std::map<std::string, std::string> draining{{"type", "Battery"}, {"status", "Discharging"}};
    const std::map<std::string, std::string> charging{{"type", "Battery"}, {"status", "Charging"}};
    // The scope "Device" marks a battery that feeds a peripheral, so its draining says nothing
    // about the machine.
    const std::map<std::string, std::string> mouse{{"type", "Battery"}, {"status", "Discharging"}, {"scope", "Device"}};
    const std::map<std::string, std::string> upsDraining{{"type", "UPS"}, {"status", "Discharging"}};
    const std::map<std::string, std::string> upsCharging{{"type", "UPS"}, {"status", "Charging"}};
    struct Case {
        const char* name;
        std::map<std::string, std::map<std::string, std::string>> supplies;
        Source source;
    };
    // One supply that is online is enough for Mains, even beside an offline AC entry and a
    // draining battery, as in "usb-c-power". Without one, a draining battery or UPS means Battery.
    // If neither holds, as with AC off and a battery that is charging, the source stays Unknown.
    const Case cases[] = {
        {"desktop", {{"AC", acOn}}, Source::Mains},
        {"laptop-plugged", {{"AC", acOn}, {"BAT0", charging}}, Source::Mains},
        {"laptop-on-battery", {{"AC", acOff}, {"BAT0", draining}}, Source::Battery},
        {"usb-c-power", {{"AC", acOff}, {"ucsi", usbOn}, {"BAT0", draining}}, Source::Mains},
        {"battery-no-ac-entry", {{"BAT0", draining}}, Source::Battery},
        {"no-supplies", {}, Source::Unknown},
        {"only-a-mouse-battery", {{"hidpp_battery_0", mouse}}, Source::Unknown},
        {"mouse-battery-on-mains", {{"AC", acOn}, {"hidpp_battery_0", mouse}}, Source::Mains},
        {"battery-idle-ac-off", {{"AC", acOff}, {"BAT0", charging}}, Source::Unknown},
        // A desktop behind a UPS: the mains gone, the UPS drains its battery.
        {"ups-on-battery", {{"AC", acOff}, {"ups", upsDraining}}, Source::Battery},
        {"ups-on-mains", {{"AC", acOn}, {"ups", upsCharging}}, Source::Mains},
    };
    for (const Case& c : cases) {
        fs::path root = Supplies(c.name, c.supplies);
        platform::PowerState state = platform::ReadPowerSupplies(root);
        EXPECT_EQ(state.source, c.source) << c.name;
        // A note is given exactly when the source is Unknown.
        EXPECT_EQ(state.note.empty(), c.source != Source::Unknown) << c.name << ": " << state.note;
        fs::remove_all(root);
    }
    // A named pipe where a supply's attribute should be is never waited for: that supply says
    // nothing, and the battery beside it still counts.
    fs::path piped = Supplies("piped", {{"AC", acOff}, {"BAT0", draining}});
    // The regular file has to go first, because mkfifo fails on a path that exists.
    fs::remove(piped / "AC" / "online");
    ASSERT_EQ(mkfifo((piped / "AC" / "online").c_str(), 0644), 0);
    EXPECT_EQ(platform::ReadPowerSupplies(piped).source, Source::Battery);
    fs::remove_all(piped);
    platform::PowerState missing = platform::ReadPowerSupplies("/nonexistent/power_supply");
    EXPECT_EQ(missing.source, Source::Unknown);
    EXPECT_NE(missing.note.find("/nonexistent/power_supply"), std::string::npos);
}

// What a record of the last flash tells, whatever else is true of the machine.
TEST(FlashRecord, TheStateFromTheRecordTheKeeperAndTheBoot) {
    using Kind = app::FlashState::Kind;
    app::FlashRecord running;
    running.startedAt = 1000;
    app::FlashRecord completed = running;
    completed.endedAt = 1100;
    completed.completed = true;
    completed.exitStatus = 0;
    // Copied from the completed record, so it has an end time too and differs only in its outcome.
    app::FlashRecord failed = completed;
    failed.completed = false;
    failed.exitStatus = 3;
    struct Case {
        const char* name;
        std::optional<app::FlashRecord> record;
        bool keeperRunning, sameBoot;
        Kind kind;
        bool restartPending;
    } cases[] = {
        {"no record", std::nullopt, false, true, Kind::None, false},
        {"running", running, true, true, Kind::Running, false},
        {"keeper gone mid-flash", running, false, true, Kind::Interrupted, false},
        {"started in an earlier boot", running, true, false, Kind::Interrupted, false},
        {"completed, awaiting the restart", completed, false, true, Kind::Finished, true},
        {"completed, restarted since", completed, false, false, Kind::Finished, false},
        {"failed", failed, false, true, Kind::Finished, false},
    };
    for (const Case& c : cases) {
        // A record without an end is Running only if the keeper runs and the boot is the same;
        // otherwise it is Interrupted. An ended one is Finished whatever its outcome, and a
        // restart is pending only if it completed in this boot.
        app::FlashState state = app::JudgeFlashRecord(c.record, c.keeperRunning, c.sameBoot);
        EXPECT_EQ(state.kind, c.kind) << c.name;
        EXPECT_EQ(state.restartPending, c.restartPending) << c.name;
    }
}

TEST(FlashRecord, ReadBackAsWrittenAndDamagedRecordsAreNone) {
    app::FlashRecord record;
    record.startedAt = 1797000000;
    record.endedAt = 1797000042;
    record.boot = "b";
    record.keeper = "12 34";
    record.toolStarted = true;
    record.exitStatus = 0;
    record.completed = true;
    record.percent = 100;
    record.line = "Upgrade completed \xff";  // not UTF-8: replaced, never a failure
    std::optional<app::FlashRecord> back = app::ParseFlashRecord(app::FlashRecordText(record));
    // Stops the test here if nothing was parsed, since the lines below dereference the result.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->endedAt, record.endedAt);
    EXPECT_EQ(back->exitStatus, 0);
    EXPECT_TRUE(back->completed);
    EXPECT_EQ(back->line, "Upgrade completed \xef\xbf\xbd");
    // In turn: no text, JSON cut short, the wrong outer type, a field of the wrong type, and a
    // valid object that has only its start time.
    for (const char* damaged : {"", "{", "[]", "{\"startedAt\": \"x\"}", "{\"startedAt\": 1}"}) {
        EXPECT_FALSE(app::ParseFlashRecord(damaged)) << damaged;
    }
}
