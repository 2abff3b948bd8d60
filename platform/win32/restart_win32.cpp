#include <windows.h>

#include "platform/restart.h"

namespace platform {

std::vector<std::string> DefaultRestartCommand() {
    wchar_t directory[MAX_PATH];
    UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::wstring program = std::wstring(directory, length) + L"\\shutdown.exe";
    int size = WideCharToMultiByte(CP_UTF8, 0, program.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, program.c_str(), -1, utf8.data(), size, nullptr, nullptr);
    return {utf8, "-r", "-t", "0"};
}

}  // namespace platform
