/*
 * Builds the command that restarts Windows without delay, naming shutdown.exe by its full path so
 * that no search path is involved.
 */
#include <windows.h>

#include "platform/restart.h"
#include "platform/win32/wide_text.h"

namespace platform {

std::vector<std::string> DefaultRestartCommand() {
    wchar_t directory[MAX_PATH];
    UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    // A length of MAX_PATH or more means the buffer was too small.
    if (length == 0 || length >= MAX_PATH) return {};
    std::wstring program = std::wstring(directory, length) + L"\\shutdown.exe";
    return {win32::ToUtf8(program), "-r", "-t", "0"};
}

}  // namespace platform
