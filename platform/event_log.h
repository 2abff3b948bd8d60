// The system's log of events, where administrators look for what came of a run: the systemd
// journal on Linux (over its native protocol, through sd-journal), the Application log of the
// Windows Event Log (ReportEventW under an event source whose message table is in the program).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class EventLevel { Information, Warning, Error };

struct SystemEvent {
    std::string_view source;      // Windows: the event source's name
    std::string_view identifier;  // the journal's SYSLOG_IDENTIFIER
    std::string_view messageId;   // the journal's MESSAGE_ID: 32 lowercase hex digits
    uint32_t eventId = 0;         // Windows: the event's id in the message table
    EventLevel level = EventLevel::Information;
    std::string message;  // the whole text (the journal's MESSAGE)
    // The event's own fields, in order: the journal takes each as NAME=value; Windows takes the
    // values as the inserts %1, %2, ... of the message table's text.
    std::vector<std::pair<std::string, std::string>> fields;
};

// Writes one event. Never fails its caller: false, with why in `note`, when the log cannot be
// written (no journal: a container, CI; an event source that cannot be opened).
bool WriteSystemEvent(const SystemEvent& event, std::string& note);

}  // namespace platform
