// A transient scope of the process's own, asked of systemd's manager over the system bus with
// sd-bus (StartTransientUnit). libsystemd is opened when it is first needed; the request waits on a
// thread of its own for at most kScopeDeadline, so that a bus that does not answer never holds
// the caller.
#include <dlfcn.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/own_scope.h"

namespace platform {

namespace {

constexpr std::chrono::milliseconds kScopeDeadline{8000};

struct SdBus {
    decltype(&sd_bus_open_system) openSystem = nullptr;
    decltype(&sd_bus_call_method) callMethod = nullptr;
    decltype(&sd_bus_message_unref) messageUnref = nullptr;
    decltype(&sd_bus_flush_close_unref) closeUnref = nullptr;
    decltype(&sd_bus_error_free) errorFree = nullptr;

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
        if (get(openSystem, "sd_bus_open_system") && get(callMethod, "sd_bus_call_method") &&
            get(messageUnref, "sd_bus_message_unref") && get(closeUnref, "sd_bus_flush_close_unref") &&
            get(errorFree, "sd_bus_error_free")) {
            return true;
        }
        why = "libsystemd lacks the sd-bus calls";
        return false;
    }
};

// Asks for the scope; true when done or when there is no systemd to ask.
bool AskForScope(const std::string& unit, const std::string& description, std::string& note) {
    static SdBus bus;
    static std::string loadError;
    static const bool loaded = bus.load(loadError);
    if (!loaded) return true;  // no libsystemd: no systemd either
    sd_bus* connection = nullptr;
    if (bus.openSystem(&connection) < 0) return true;  // no system bus: nothing manages this process
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const uint32_t pid = static_cast<uint32_t>(getpid());
    // No timeout argument: sd_bus_call_method uses the bus's default; the thread's deadline holds.
    int r = bus.callMethod(connection, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                           "org.freedesktop.systemd1.Manager", "StartTransientUnit", &error, &reply,
                           "ssa(sv)a(sa(sv))", unit.c_str(), "fail", 3, "PIDs", "au", 1, pid, "Description", "s",
                           description.c_str(), "CollectMode", "s", "inactive-or-failed", 0);
    bool done = r >= 0;
    const bool noSystemd = error.name && (std::strcmp(error.name, "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
                                          std::strcmp(error.name, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0 ||
                                          std::strncmp(error.name, "org.freedesktop.DBus.Error.Spawn.", 33) == 0);
    if (!done && noSystemd) {
        done = true;  // a system bus without systemd on it
    } else if (!done) {
        note = "no scope of its own: systemd refused (";
        note += error.message ? error.message : std::strerror(-r);
        note += ")";
    }
    bus.errorFree(&error);
    if (reply) bus.messageUnref(reply);
    bus.closeUnref(connection);
    return done;
}

}  // namespace

bool MoveIntoOwnScope(const std::string& unit, const std::string& description, std::string& note) {
    struct Ask {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool moved = false;
        std::string note;
    };
    auto ask = std::make_shared<Ask>();
    std::thread([ask, unit, description] {
        std::string told;
        const bool moved = AskForScope(unit, description, told);
        std::lock_guard hold(ask->mutex);
        ask->moved = moved;
        ask->note = std::move(told);
        ask->finished = true;
        ask->done.notify_all();
    }).detach();
    std::unique_lock hold(ask->mutex);
    if (!ask->done.wait_for(hold, kScopeDeadline, [&] { return ask->finished; })) {
        note = "no scope of its own: systemd did not answer within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kScopeDeadline).count()) + " seconds";
        return false;
    }
    note = ask->note;
    return ask->moved;
}

}  // namespace platform
