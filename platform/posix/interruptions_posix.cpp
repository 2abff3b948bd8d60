#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/interruptions.h"

namespace platform {

namespace {

constexpr int kDeferred[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t g_pending = 0;
// The notice, as the handler writes it; set before the handlers are installed.
char g_notice[512];
size_t g_noticeLength = 0;
struct sigaction g_previous[3];

void Defer(int sig) {
    if (g_pending == 0) g_pending = sig;
    if (g_noticeLength > 0) {
        int saved = errno;
        ssize_t ignored = write(STDERR_FILENO, g_notice, g_noticeLength);
        (void)ignored;
        errno = saved;
    }
}

}  // namespace

DeferredInterruptions::DeferredInterruptions(std::string notice) {
    g_pending = 0;
    if (!notice.empty()) notice += '\n';
    g_noticeLength = std::min(notice.size(), sizeof g_notice);
    std::memcpy(g_notice, notice.data(), g_noticeLength);
    struct sigaction action {};
    action.sa_handler = Defer;
    sigemptyset(&action.sa_mask);
    for (int sig : kDeferred) sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kDeferred); ++i) {
        sigaction(kDeferred[i], nullptr, &g_previous[i]);
        // A signal ignored already (a hang-up under nohup) stays ignored: nobody asked for an end.
        if (g_previous[i].sa_handler != SIG_IGN) sigaction(kDeferred[i], &action, nullptr);
    }
}

DeferredInterruptions::~DeferredInterruptions() {
    for (size_t i = 0; i < std::size(kDeferred); ++i) sigaction(kDeferred[i], &g_previous[i], nullptr);
}

int DeferredInterruptions::Pending() noexcept { return g_pending; }

void EndAsRequested(int request) {
    if (request == 0) return;
    signal(request, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, request);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(request);
    _exit(128 + request);
}

namespace {
volatile sig_atomic_t g_endRequested = 0;
void NoteEnd(int) { g_endRequested = 1; }
}  // namespace

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

void ProtectKeeperProcess() {
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    // Every other signal that would end the keeper by default and that nothing here raises from a
    // fault: sent by anyone with the right (root's other programs, a job control tool), it is
    // ignored. A file size limit makes a write fail instead. What the keeper starts gets the
    // default handlers back.
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGTRAP,
#ifdef SIGSTKFLT
                    SIGSTKFLT,
#endif
                    SIGTTIN, SIGTTOU, SIGTSTP}) {
        signal(sig, SIG_IGN);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signal(sig, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = NoteEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing of the starter's stays open here: a window's display connection, a pipe of its own.
    std::vector<int> open;
    if (DIR* fds = opendir("/proc/self/fd")) {
        const int own = dirfd(fds);
        while (dirent* entry = readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != own) open.push_back(fd);
        }
        closedir(fds);
    }
    for (int fd : open) close(fd);
}

bool EndRequested() noexcept { return g_endRequested != 0; }

}  // namespace platform
