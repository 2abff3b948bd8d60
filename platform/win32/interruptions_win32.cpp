// The console's requests to end the program, refused while a flash runs.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/interruptions.h"

namespace platform {

namespace {

std::atomic<int> g_pending{0};
// The notice, as the handler writes it; set before the handler is installed.
char g_notice[512];
size_t g_noticeLength = 0;

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI Refuse(DWORD event) {
    if (event == CTRL_LOGOFF_EVENT) {
        // Only a console program of a service sees it, and for anybody's logoff: it does not
        // concern this program.
        return TRUE;
    }
    int none = 0;
    g_pending.compare_exchange_strong(none, static_cast<int>(event) + 1);
    if (g_noticeLength > 0) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_notice, static_cast<DWORD>(g_noticeLength), &written, nullptr);
    }
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // Closing the console (or a shutdown) ends the program a few seconds after this handler was
    // called, whatever it returns. Holding the handler keeps the program for that time: a flash
    // that ends meanwhile is logged and the program ends as asked (EndAsRequested); one that lasts
    // longer goes on without it, the tool being in a process group of its own and in no job of
    // this program's, and the machine stays locked until it exits.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

DeferredInterruptions::DeferredInterruptions(std::string notice) {
    g_pending = 0;
    if (!notice.empty()) notice += "\r\n";
    g_noticeLength = std::min(notice.size(), sizeof g_notice);
    std::memcpy(g_notice, notice.data(), g_noticeLength);
    SetConsoleCtrlHandler(Refuse, TRUE);
}

DeferredInterruptions::~DeferredInterruptions() { SetConsoleCtrlHandler(Refuse, FALSE); }

int DeferredInterruptions::Pending() noexcept { return g_pending; }

void EndAsRequested(int request) {
    if (request == 0) return;
    std::fflush(nullptr);
    // What the console's own handling gives for each of these events.
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace platform
