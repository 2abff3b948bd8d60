// The table of event kinds: stable, unique identities; texts whose inserts name the kind's fields;
// the same ids and texts as the Windows message table; events made with their values in place.
#include "app/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// The message table's texts by id, as windmc reads the file: each text runs from the line after
// "Language=" to a line holding a lone ".".
std::map<uint32_t, std::string> MessageTable() {
    std::ifstream file(EVENTS_MC);
    std::map<uint32_t, std::string> texts;
    std::string line;
    uint32_t id = 0;
    bool inText = false;
    std::string text;
    while (std::getline(file, line)) {
        if (inText) {
            if (line == ".") {
                texts[id] = text;
                inText = false;
            } else {
                if (!text.empty()) text.append("\r\n");
                text.append(line);
            }
        } else if (line.rfind("MessageId=", 0) == 0) {
            id = static_cast<uint32_t>(std::stoul(line.substr(10)));
        } else if (line.rfind("Language=", 0) == 0) {
            inText = true;
            text.clear();
        }
    }
    return texts;
}

TEST(EventKinds, HaveUniqueStableIdentitiesInTheOrderOfTheirKinds) {
    std::set<std::string_view> names, ids;
    std::set<uint32_t> eventIds;
    size_t index = 0;
    for (const app::EventKindInfo& info : app::EventKinds()) {
        EXPECT_EQ(static_cast<size_t>(info.kind), index++);
        EXPECT_TRUE(names.insert(info.name).second) << info.name;
        EXPECT_TRUE(ids.insert(info.messageId).second) << info.name;
        EXPECT_TRUE(eventIds.insert(info.eventId).second) << info.name;
        ASSERT_EQ(info.messageId.size(), 32u) << info.name;
        EXPECT_EQ(info.messageId.find_first_not_of("0123456789abcdef"), std::string_view::npos) << info.name;
        EXPECT_GT(info.eventId, 0u);
        EXPECT_LT(info.eventId, 0x10000u);  // Event Viewer shows the low 16 bits
        // Every insert names one of the kind's fields.
        for (size_t at = info.text.find('%'); at != std::string_view::npos;
             at = info.text.find('%', at + 1)) {
            ASSERT_LT(at + 1, info.text.size()) << info.name;
            const int n = info.text[at + 1] - '0';
            ASSERT_GE(n, 1) << info.name;
            EXPECT_FALSE(info.fields[static_cast<size_t>(n - 1)].empty()) << info.name << " %" << n;
        }
    }
    EXPECT_EQ(index, static_cast<size_t>(app::EventKind::PackageUnchecked) + 1);
}

// The journal's catalog (journalctl -x) explains each kind once: an entry headed by its MESSAGE_ID,
// with a subject and what to do, in a file that names no other id.
TEST(EventKinds, EachHasOneEntryInTheJournalsCatalog) {
    std::ifstream file(JOURNAL_CATALOG);
    ASSERT_TRUE(file) << JOURNAL_CATALOG;
    std::map<std::string, std::string> entries;  // id -> its text
    std::string line, id;
    while (std::getline(file, line)) {
        if (line.rfind("-- ", 0) == 0) {
            id = line.substr(3);
            EXPECT_TRUE(entries.emplace(id, "").second) << "twice: " << id;
        } else if (!id.empty()) {
            entries[id] += line + "\n";
        }
    }
    EXPECT_EQ(entries.size(), app::EventKinds().size());
    for (const app::EventKindInfo& info : app::EventKinds()) {
        const auto entry = entries.find(std::string(info.messageId));
        ASSERT_NE(entry, entries.end()) << info.name;
        EXPECT_EQ(entry->second.rfind("Subject: ", 0), 0u) << info.name;
        EXPECT_NE(entry->second.find("\nWhat to do: "), std::string::npos) << info.name;
        // Its @FIELD@ references name the kind's own fields.
        for (size_t at = entry->second.find('@'); at != std::string::npos; at = entry->second.find('@', at + 1)) {
            const size_t end = entry->second.find('@', at + 1);
            ASSERT_NE(end, std::string::npos) << info.name;
            const std::string field = entry->second.substr(at + 1, end - at - 1);
            EXPECT_NE(std::find(info.fields.begin(), info.fields.end(), field), info.fields.end())
                << info.name << ": @" << field << "@";
            at = end;
        }
    }
}

TEST(EventKinds, AreTheWindowsMessageTable) {
    const std::map<uint32_t, std::string> table = MessageTable();
    EXPECT_EQ(table.size(), app::EventKinds().size());
    for (const app::EventKindInfo& info : app::EventKinds()) {
        auto found = table.find(info.eventId);
        ASSERT_NE(found, table.end()) << info.name;
        EXPECT_EQ(found->second, info.text) << info.name;
    }
}

TEST(Events, HaveTheirValuesInPlaceAndTheirFieldsInOrder) {
    const platform::SystemEvent event =
        app::MakeEvent(app::EventKind::PackageInvalid, {"Quillmont.exe", "wrong digest %1"});
    EXPECT_EQ(event.source, "Upgrade FW Info Tools");
    EXPECT_EQ(event.identifier, "upgrade-fw-info-tools");
    EXPECT_EQ(event.messageId, "979960ab43274010bfba6464026b1d94");
    EXPECT_EQ(event.eventId, 1033u);
    EXPECT_EQ(event.level, platform::EventLevel::Error);
    EXPECT_EQ(
        event.message,
        "The firmware tool or image beside this program is damaged or has been changed (Quillmont.exe: wrong "
        "digest %1); it was not run. Get the program again from its publisher.");
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(event.fields, (Fields{{"BRENLOW_FILE", "Quillmont.exe"},
                                    {"BRENLOW_REASON", "wrong digest %1"},
                                    {"BRENLOW_EVENT", "package-invalid"}}));
}

TEST(Events, KeepAValueToItsLimitAndMissingValuesEmpty) {
    const std::string line(3000, 'x');
    const platform::SystemEvent event = app::MakeEvent(app::EventKind::FlashFailed, {"3", line});
    ASSERT_EQ(event.fields.size(), 7u);  // its six fields and BRENLOW_EVENT
    EXPECT_EQ(event.fields[1].second, std::string(app::kEventValueLimit, 'x') + "\u2026");
    EXPECT_EQ(event.fields[2], (std::pair<std::string, std::string>{"BRENLOW_SECONDS", ""}));
    // Cut at a letter's boundary: no half of a two-byte letter.
    std::string value = "x";
    while (value.size() < 4000) value.append("\xc3\xa4");
    const std::string kept = app::MakeEvent(app::EventKind::RestartFailed, {value}).fields[0].second;
    EXPECT_EQ(kept, value.substr(0, app::kEventValueLimit - 1).append("\u2026"));
}

}  // namespace
