// The console's requests to end the program, refused while a flash runs.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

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

namespace {

std::atomic<bool> g_endRequested{false};

// The keeper's console events: Ctrl-C and Ctrl-Break are ignored; the console's close, a logoff and
// a shutdown are noted and refused. A process that is asked to close ends a few seconds after this
// handler was called, whatever it returns: holding the handler keeps it for that time.
BOOL WINAPI KeeperEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    g_endRequested = true;
    if (event == CTRL_LOGOFF_EVENT) return TRUE;  // it may be another user's: nothing ends here for it
    Sleep(INFINITE);
    return TRUE;
}

// The keeper's hidden window, which the system asks before the session ends: the end is noted and
// refused, with the reason shown, as long as the keeper runs. (A message-only window is never
// asked.)
LRESULT CALLBACK KeeperWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUERYENDSESSION) {
        g_endRequested = true;
        return FALSE;
    }
    if (message == WM_ENDSESSION) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

void RefuseEndOfSession() {
    std::thread([] {
        WNDCLASSW type{};
        type.lpfnWndProc = KeeperWindow;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"UpgradeFwInfoToolsFlashKeeper";
        RegisterClassW(&type);
        HWND window = CreateWindowExW(0, type.lpszClassName, L"Upgrade FW Info Tools flash keeper", WS_OVERLAPPED, 0, 0,
                                      0, 0, nullptr, nullptr, type.hInstance, nullptr);
        if (!window) return;
        ShutdownBlockReasonCreate(window, L"Firmware upgrade in progress; do not turn off the computer");
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    }).detach();
}

}  // namespace

// A write to a pipe whose reader has gone fails with ERROR_NO_DATA: nothing ends the program.
void IgnoreBrokenPipes() {}

void ProtectKeeperProcess() {
    SetConsoleCtrlHandler(KeeperEvent, TRUE);
    RefuseEndOfSession();
}

bool EndRequested() noexcept { return g_endRequested; }

}  // namespace platform
