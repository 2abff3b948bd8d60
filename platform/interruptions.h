// Requests to end the program that must wait while a firmware flash runs.
#pragma once

#include <string>

namespace platform {

// While held, a request to end the program is noted instead of ending it: POSIX SIGINT, SIGTERM
// and SIGHUP; Windows the console's Ctrl-C, Ctrl-Break and close events (refused). Each request
// writes `notice` (when not empty) to standard error at once. On release the previous handling
// comes back; Pending() then tells the first request, which the holder carries out once its work
// is done (EndAsRequested).
class DeferredInterruptions {
public:
    explicit DeferredInterruptions(std::string notice);
    ~DeferredInterruptions();
    DeferredInterruptions(const DeferredInterruptions&) = delete;
    DeferredInterruptions& operator=(const DeferredInterruptions&) = delete;

    // The first request noted so far (a signal number; Windows: the console event + 1), 0 for none.
    static int Pending() noexcept;
};

// Ends the program the way `request` (from Pending) asked, with the exit status that request gives
// on its own. Returns only for 0.
void EndAsRequested(int request);

}  // namespace platform
