// Events in the Application log of the Windows Event Log. The event source is opened once, at the
// first event; opening it needs no registration (the installer registers the source so that Event
// Viewer finds the message table in the program: without it, Event Viewer shows the inserts alone).
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_log.h"
#include "platform/win32/system_message.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

WORD EventType(EventLevel level) {
    switch (level) {
        case EventLevel::Error:
            return EVENTLOG_ERROR_TYPE;
        case EventLevel::Warning:
            return EVENTLOG_WARNING_TYPE;
        case EventLevel::Information:
            break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

// The longest an event may take to be written; one that takes longer is left to finish on its
// own, and from then on no event is written: nothing outside holds this program.
constexpr std::chrono::milliseconds kEventDeadline{2000};
std::atomic<bool> g_stalled{false};

bool WriteNow(const SystemEvent& event, std::string& note) {
    static std::mutex opening;
    static HANDLE source = nullptr;
    static DWORD openError = 0;
    {
        std::lock_guard hold(opening);
        if (!source && !openError) {
            source = RegisterEventSourceW(nullptr, win32::ToWide(event.source).c_str());
            if (!source) openError = GetLastError();
        }
    }
    if (!source) {
        note = "no event log: the event source cannot be opened (" + win32::SystemMessage(openError) + ")";
        return false;
    }
    std::vector<std::wstring> inserts;
    inserts.reserve(event.fields.size());
    for (const auto& field : event.fields) inserts.push_back(win32::ToWide(field.second));
    std::vector<LPCWSTR> strings;
    strings.reserve(inserts.size());
    for (const std::wstring& insert : inserts) strings.push_back(insert.c_str());
    if (!ReportEventW(source, EventType(event.level), 0, event.eventId, nullptr,
                      static_cast<WORD>(strings.size()), 0, strings.empty() ? nullptr : strings.data(),
                      nullptr)) {
        note = "the event log did not take an event (" + win32::SystemMessage(GetLastError()) + ")";
        return false;
    }
    return true;
}

}  // namespace

bool WriteSystemEvent(const SystemEvent& event, std::string& note) {
    const std::string late = "the event log did not take an event within " +
                             std::to_string(kEventDeadline.count()) + " ms; events are not written to it";
    if (g_stalled.load()) {
        note = late;
        return false;
    }
    // The event is copied: the thread may outlive this call.
    struct Write {
        std::string source;
        SystemEvent event;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool written = false;
        std::string note;
    };
    auto write = std::make_shared<Write>();
    write->source = std::string(event.source);
    write->event = event;
    write->event.source = write->source;
    write->event.identifier = {};
    write->event.messageId = {};
    std::thread([write] {
        std::string told;
        const bool written = WriteNow(write->event, told);
        std::lock_guard hold(write->mutex);
        write->written = written;
        write->note = std::move(told);
        write->finished = true;
        write->done.notify_all();
    }).detach();
    std::unique_lock hold(write->mutex);
    if (!write->done.wait_for(hold, kEventDeadline, [&] { return write->finished; })) {
        g_stalled = true;
        note = late;
        return false;
    }
    note = write->note;
    return write->written;
}

}  // namespace platform
