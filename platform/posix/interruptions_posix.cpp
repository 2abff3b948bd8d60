#include <signal.h>
#include <unistd.h>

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

}  // namespace platform
