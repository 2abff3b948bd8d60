// The logind inhibitor, asked for over the system bus with sd-bus. libsystemd is opened when the
// first flash asks for it, so that the window program does not load it at start-up. The request is
// bounded in time: a bus that does not answer never holds the flash keeper.
#include <dlfcn.h>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sleep_inhibitor.h"

namespace platform {

namespace {

constexpr const char* kWhat =
    "shutdown:sleep:idle:handle-power-key:handle-suspend-key:handle-hibernate-key:handle-lid-switch";
constexpr uint64_t kCallTimeoutUs = 5'000'000;
// The longest the whole request may take (connecting, authenticating, the call, the flush).
constexpr std::chrono::milliseconds kAskDeadline{8000};

struct SdBus {
    decltype(&sd_bus_open_system) openSystem = nullptr;
    decltype(&sd_bus_message_new_method_call) newMethodCall = nullptr;
    decltype(&sd_bus_message_append) append = nullptr;
    decltype(&sd_bus_call) call = nullptr;
    decltype(&sd_bus_message_read) read = nullptr;
    decltype(&sd_bus_message_unref) messageUnref = nullptr;
    decltype(&sd_bus_flush_close_unref) closeUnref = nullptr;
    decltype(&sd_bus_error_free) errorFree = nullptr;

    // Loads libsystemd; false (with why) when it is not there.
    bool load(std::string& why) {
        void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            why = dlerror();
            return false;
        }
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
            return fn != nullptr;
        };
        if (get(openSystem, "sd_bus_open_system") && get(newMethodCall, "sd_bus_message_new_method_call") &&
            get(append, "sd_bus_message_append") && get(call, "sd_bus_call") &&
            get(read, "sd_bus_message_read") && get(messageUnref, "sd_bus_message_unref") &&
            get(closeUnref, "sd_bus_flush_close_unref") && get(errorFree, "sd_bus_error_free")) {
            return true;
        }
        why = "libsystemd lacks the sd-bus calls";
        return false;
    }
};

// Asks logind for the inhibitor: its descriptor, or -1 with why in `note`.
int AskForInhibitor(const std::string& who, const std::string& why, std::string& note) {
    static SdBus bus;
    static std::string loadError;
    static const bool loaded = bus.load(loadError);
    if (!loaded) {
        note = "no sleep and shutdown inhibitor: " + loadError;
        return -1;
    }
    sd_bus* connection = nullptr;
    int r = bus.openSystem(&connection);
    if (r < 0) {
        note = std::string("no sleep and shutdown inhibitor: the system bus cannot be reached (") + std::strerror(-r) + ")";
        return -1;
    }
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int fd = -1;
    r = bus.newMethodCall(connection, &request, "org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager", "Inhibit");
    if (r >= 0) r = bus.append(request, "ssss", kWhat, who.c_str(), why.c_str(), "block");
    if (r >= 0) r = bus.call(connection, request, kCallTimeoutUs, &error, &reply);
    if (r >= 0) {
        int borrowed = -1;
        r = bus.read(reply, "h", &borrowed);
        // The reply owns its descriptor; ours is a copy that lives as long as the inhibitor.
        if (r >= 0) fd = fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
        if (r >= 0 && fd < 0) r = -errno;
    }
    if (r < 0) {
        note = "no sleep and shutdown inhibitor: logind refused or is not running (";
        note += error.message ? error.message : std::strerror(-r);
        note += ")";
    }
    bus.errorFree(&error);
    if (reply) bus.messageUnref(reply);
    if (request) bus.messageUnref(request);
    bus.closeUnref(connection);
    return fd;
}

}  // namespace

std::unique_ptr<SleepInhibitor> SleepInhibitor::Take(const std::string& who, const std::string& why,
                                                     std::string& note) {
    // The bus may not answer, or stop reading: the call waits on a thread of its own for at most
    // kAskDeadline. Should it end later, the inhibitor it got is let go at once.
    struct Ask {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        int fd = -1;
        std::string note;
    };
    auto ask = std::make_shared<Ask>();
    std::thread([ask, who, why] {
        std::string told;
        const int fd = AskForInhibitor(who, why, told);
        std::lock_guard hold(ask->mutex);
        if (ask->abandoned) {
            if (fd >= 0) close(fd);
            return;
        }
        ask->fd = fd;
        ask->note = std::move(told);
        ask->finished = true;
        ask->done.notify_all();
    }).detach();
    std::unique_lock hold(ask->mutex);
    if (!ask->done.wait_for(hold, kAskDeadline, [&] { return ask->finished; })) {
        ask->abandoned = true;
        note = "no sleep and shutdown inhibitor: the system bus did not answer within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kAskDeadline).count()) +
               " seconds";
        return nullptr;
    }
    note = ask->note;
    if (ask->fd < 0) return nullptr;
    return std::unique_ptr<SleepInhibitor>(new SleepInhibitor(ask->fd));
}

SleepInhibitor::~SleepInhibitor() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

}  // namespace platform
