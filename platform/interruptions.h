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

// A write to a pipe whose reader has gone fails (EPIPE) instead of ending the program (POSIX;
// nothing to do on Windows). Programs the process starts get the default again.
void IgnoreBrokenPipes();

// For a process that works apart from every terminal and session (the flash keeper), first thing:
// a hang-up, a broken pipe and Ctrl-C are ignored (Windows: the console's events); a request to end
// (SIGTERM; Windows: the console's close, logoff and shutdown events) is noted for EndRequested()
// instead of ending the process; POSIX: every other catchable signal that would end or stop it
// (SIGUSR1, SIGUSR2, SIGALRM, the real-time signals, ...) is ignored, and every descriptor but the
// standard ones is closed.
void ProtectKeeperProcess();
// Whether a request to end came since ProtectKeeperProcess.
bool EndRequested() noexcept;

}  // namespace platform
