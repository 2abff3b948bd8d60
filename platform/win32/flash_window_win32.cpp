// The window of a flash on Windows: the end of the session refused with a reason, and the flash's
// progress on the taskbar button.
//
// The system asks each top-level window with WM_QUERYENDSESSION before a logoff, restart or
// shutdown; the toolkit answers it on the toplevel's frame window (its wrapper, the parent of the
// `winfo id` window), running the WM_SAVE_YOURSELF protocol and agreeing. While the flash runs the
// frame is subclassed, so that the query is refused before the toolkit sees it; the system then
// shows the reason given to ShutdownBlockReasonCreate. The frame also owns the taskbar button.
#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>

#include "platform/flash_window.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

// {56FDF344-FD6D-11D0-958A-006097C9A090}
constexpr CLSID kTaskbarList = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
// {EA1AFB91-9E28-4B86-90E9-9E9F8A5EEFAF}
constexpr IID kTaskbarList3 = {0xea1afb91, 0x9e28, 0x4b86, {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};

constexpr UINT_PTR kSubclassId = 0x464c5348;  // "FLSH"

LRESULT CALLBACK RefuseEndOfSession(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                    DWORD_PTR) {
    if (message == WM_QUERYENDSESSION) return FALSE;
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

struct FlashWindow::State {
    HWND frame = nullptr;
    bool reasonGiven = false;
    bool subclassed = false;
    bool comStarted = false;  // CoInitializeEx succeeded here and is balanced at the end
    ITaskbarList3* taskbar = nullptr;
    TBPFLAG shownState = TBPF_NOPROGRESS;
    int shownPercent = -1;
};

FlashWindow::FlashWindow(NativeWindow window, const std::string& reason) : state_(std::make_unique<State>()) {
    HWND content = reinterpret_cast<HWND>(window);
    HWND frame = GetParent(content);
    state_->frame = frame ? frame : content;
    state_->reasonGiven = ShutdownBlockReasonCreate(state_->frame, win32::ToWide(reason).c_str()) != FALSE;
    state_->subclassed = SetWindowSubclass(state_->frame, RefuseEndOfSession, kSubclassId, 0) != FALSE;
    // The toolkit's thread may have COM already, in either apartment; either serves.
    state_->comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    void* taskbar = nullptr;
    if (SUCCEEDED(CoCreateInstance(kTaskbarList, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3, &taskbar))) {
        state_->taskbar = static_cast<ITaskbarList3*>(taskbar);
        if (FAILED(state_->taskbar->HrInit())) {
            state_->taskbar->Release();
            state_->taskbar = nullptr;
        }
    }
    showProgress(std::nullopt);
}

FlashWindow::~FlashWindow() {
    if (state_->taskbar) {
        state_->taskbar->SetProgressState(state_->frame, TBPF_NOPROGRESS);
        state_->taskbar->Release();
    }
    if (state_->comStarted) CoUninitialize();
    if (state_->subclassed) RemoveWindowSubclass(state_->frame, RefuseEndOfSession, kSubclassId);
    if (state_->reasonGiven) ShutdownBlockReasonDestroy(state_->frame);
}

void FlashWindow::showProgress(std::optional<int> percent) {
    ITaskbarList3* taskbar = state_->taskbar;
    if (!taskbar) return;
    // Only changes reach the taskbar: the window shows its progress several times a second.
    const TBPFLAG wanted = percent ? TBPF_NORMAL : TBPF_INDETERMINATE;
    if (wanted != state_->shownState) {
        taskbar->SetProgressState(state_->frame, wanted);
        state_->shownState = wanted;
        state_->shownPercent = -1;
    }
    if (percent) {
        const int value = std::clamp(*percent, 0, 100);
        if (value != state_->shownPercent) {
            taskbar->SetProgressValue(state_->frame, static_cast<ULONGLONG>(value), 100);
            state_->shownPercent = value;
        }
    }
}

}  // namespace platform
