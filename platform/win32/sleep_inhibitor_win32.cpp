// The execution state of the thread that takes the inhibitor keeps the system from sleeping until
// it is released on that same thread (the state is the thread's own). The flash takes it on the
// thread that runs the tool and releases it there once the tool has exited. Shutdown and logoff
// are refused by the window (FlashWindow) and by the console handler (DeferredInterruptions).
#include <windows.h>

#include "platform/sleep_inhibitor.h"
#include "platform/win32/system_message.h"

namespace platform {

std::unique_ptr<SleepInhibitor> SleepInhibitor::Take(const std::string&, const std::string&, std::string& note) {
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
        note = "no sleep inhibitor: the execution state cannot be set (" + win32::SystemMessage(GetLastError()) + ")";
        return nullptr;
    }
    return std::unique_ptr<SleepInhibitor>(new SleepInhibitor(-1));
}

SleepInhibitor::~SleepInhibitor() { SetThreadExecutionState(ES_CONTINUOUS); }

}  // namespace platform
