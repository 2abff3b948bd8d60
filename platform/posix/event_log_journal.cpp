// Events in the systemd journal, sent with sd_journal_sendv over the journal's native protocol,
// each within a deadline (a journal that stops reading never holds the program).
// libsystemd is opened at the first event, so that a program that writes none does not load it;
// without a journal (a container, CI: no socket at the journal's place) nothing is sent and the
// caller is told why.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_log.h"

namespace platform {

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
// The longest an event may take to be sent.
constexpr std::chrono::milliseconds kJournalDeadline{2000};
std::atomic<bool> g_stalled{false};

// The journal's priorities (syslog's): error 3, warning 4, information 6.
const char* Priority(EventLevel level) {
    switch (level) {
        case EventLevel::Error:
            return "PRIORITY=3";
        case EventLevel::Warning:
            return "PRIORITY=4";
        case EventLevel::Information:
            break;
    }
    return "PRIORITY=6";
}

// sd_journal_sendv from libsystemd, or null (with why) when it cannot be had.
decltype(&sd_journal_sendv) SendV(std::string& why) {
    static std::string loadError;
    static decltype(&sd_journal_sendv) sendv = [] {
        void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            loadError = dlerror();
            return static_cast<decltype(&sd_journal_sendv)>(nullptr);
        }
        auto fn = reinterpret_cast<decltype(&sd_journal_sendv)>(dlsym(library, "sd_journal_sendv"));
        if (!fn) loadError = "libsystemd lacks sd_journal_sendv";
        return fn;
    }();
    if (!sendv) why = loadError;
    return sendv;
}

}  // namespace

bool WriteSystemEvent(const SystemEvent& event, std::string& note) {
    // libsystemd says nothing when the socket is missing (it drops the entry): looked at first.
    struct stat st {};
    if (lstat(kJournalSocket, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        note = std::string("no journal: ") + kJournalSocket + " is not there";
        return false;
    }
    static std::mutex loading;
    decltype(&sd_journal_sendv) sendv;
    {
        std::lock_guard hold(loading);
        std::string why;
        sendv = SendV(why);
        if (!sendv) {
            note = "no journal: " + why;
            return false;
        }
    }
    std::vector<std::string> lines;
    lines.reserve(event.fields.size() + 4);
    lines.push_back("MESSAGE=" + event.message);
    lines.push_back("MESSAGE_ID=" + std::string(event.messageId));
    lines.push_back(Priority(event.level));
    lines.push_back("SYSLOG_IDENTIFIER=" + std::string(event.identifier));
    for (const auto& [name, value] : event.fields) lines.push_back(name + "=" + value);
    // The journal may stop reading (its socket full): the send waits on a thread of its own, for
    // at most kJournalDeadline. One that does not return by then is left waiting, and from then
    // on no event is sent: nothing outside holds this program.
    if (g_stalled.load()) {
        note = "the journal did not take an event within " + std::to_string(kJournalDeadline.count()) +
               " ms; events are not sent to it";
        return false;
    }
    struct Send {
        std::vector<std::string> lines;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int result = 0;
    };
    auto send = std::make_shared<Send>();
    send->lines = std::move(lines);
    std::thread([send, sendv] {
        std::vector<iovec> parts;
        parts.reserve(send->lines.size());
        for (std::string& line : send->lines) parts.push_back({line.data(), line.size()});
        const int result = sendv(parts.data(), static_cast<int>(parts.size()));
        std::lock_guard hold(send->mutex);
        send->result = result;
        send->finished = true;
        send->done.notify_all();
    }).detach();
    int r = 0;
    {
        std::unique_lock hold(send->mutex);
        if (!send->done.wait_for(hold, kJournalDeadline, [&] { return send->finished; })) {
            g_stalled = true;
            note = "the journal did not take an event within " + std::to_string(kJournalDeadline.count()) +
                   " ms; events are not sent to it";
            return false;
        }
        r = send->result;
    }
    if (r < 0) {
        note = std::string("the journal did not take an event (") + std::strerror(-r) + ")";
        return false;
    }
    return true;
}

}  // namespace platform
