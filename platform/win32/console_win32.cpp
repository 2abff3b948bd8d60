#include <windows.h>
#include <io.h>

#include <cstdio>

#include "platform/console.h"

namespace platform {

namespace {
bool Missing(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

void Reopen(std::FILE* stream, DWORD which) {
    if (std::freopen("CONOUT$", "w", stream) == nullptr) return;
    // Tcl's own standard channels take the process's handle, not the C library's.
    intptr_t handle = _get_osfhandle(_fileno(stream));
    if (handle != -1) SetStdHandle(which, reinterpret_cast<HANDLE>(handle));
}
}  // namespace

void UseParentConsoleForMissingOutput() {
    bool out = Missing(STD_OUTPUT_HANDLE);
    bool err = Missing(STD_ERROR_HANDLE);
    if (!out && !err) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (out) Reopen(stdout, STD_OUTPUT_HANDLE);
    if (err) Reopen(stderr, STD_ERROR_HANDLE);
}

int StandardErrorTerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

// Windows hands a program no descriptor numbers of the caller's: nothing can take their place.
void OpenMissingStandardDescriptors() {}

// Below the C library: the process's standard output handle, which a window program started with
// a pipe there has too.
bool WriteStandardOutput(std::string_view bytes) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
    while (!bytes.empty()) {
        const DWORD piece = bytes.size() < (DWORD{1} << 30) ? static_cast<DWORD>(bytes.size()) : DWORD{1} << 30;
        DWORD written = 0;
        if (!WriteFile(output, bytes.data(), piece, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace platform
