// The system's own text for a Windows error code, as UTF-8 on one line.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/wide_text.h"

namespace platform::win32 {

// FormatMessageW's text for `error` without its line end and final full stop; the code in hex
// where the system has no text for it.
inline std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                  nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text ? std::wstring(text, length) : std::wstring();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L' ' || message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L'.')) {
        message.pop_back();
    }
    if (message.empty()) {
        char code[32];
        std::snprintf(code, sizeof code, "error 0x%08lX", static_cast<unsigned long>(error));
        return code;
    }
    return ToUtf8(message);
}

}  // namespace platform::win32
