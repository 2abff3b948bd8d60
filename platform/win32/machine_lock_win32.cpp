#include <windows.h>

#include "platform/machine_lock.h"
#include "platform/win32/wide_text.h"

namespace platform {

std::unique_ptr<MachineLock> MachineLock::TryTake(const std::string& name) {
    std::wstring global = L"Global\\" + win32::ToWide(name);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, global.c_str());
    if (mutex == nullptr) return nullptr;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return nullptr;
    }
    return std::unique_ptr<MachineLock>(new MachineLock(mutex));
}

MachineLock::~MachineLock() {
    ReleaseMutex(static_cast<HANDLE>(handle_));
    CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace platform
