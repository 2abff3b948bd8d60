// The logind inhibitor, asked for over the system bus with sd-bus. libsystemd is opened when the
// first flash asks for it, so that the window program does not load it at start-up.
#include <dlfcn.h>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

#include "platform/sleep_inhibitor.h"

namespace platform {

namespace {

constexpr const char* kWhat =
    "shutdown:sleep:idle:handle-power-key:handle-suspend-key:handle-hibernate-key:handle-lid-switch";
constexpr uint64_t kCallTimeoutUs = 5'000'000;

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

}  // namespace

std::unique_ptr<SleepInhibitor> SleepInhibitor::Take(const std::string& who, const std::string& why,
                                                     std::string& note) {
    static SdBus bus;
    static std::string loadError;
    static const bool loaded = bus.load(loadError);
    if (!loaded) {
        note = "no sleep and shutdown inhibitor: " + loadError;
        return nullptr;
    }
    sd_bus* connection = nullptr;
    int r = bus.openSystem(&connection);
    if (r < 0) {
        note = std::string("no sleep and shutdown inhibitor: the system bus cannot be reached (") + std::strerror(-r) + ")";
        return nullptr;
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
    if (fd < 0) return nullptr;
    return std::unique_ptr<SleepInhibitor>(new SleepInhibitor(fd));
}

SleepInhibitor::~SleepInhibitor() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

}  // namespace platform
