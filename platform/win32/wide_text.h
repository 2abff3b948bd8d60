// UTF-8 <-> UTF-16 for texts crossing the Windows API, which takes wide strings throughout.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

// The first call measures, the second fills. The length is passed explicitly, so NULs inside the
// text survive and no terminator is added to the count. An empty result for non-empty input means
// failure, which ConvertToUtf8 relies on.
inline std::wstring ToWide(std::string_view utf8, UINT codePage = CP_UTF8) {
    if (utf8.empty()) return {};
    int size = MultiByteToWideChar(codePage, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(codePage, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

inline std::string ToUtf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    // With flags 0 an unpaired surrogate becomes U+FFFD instead of failing the call. For CP_UTF8
    // the last two arguments have to be null.
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
    }
    return utf8;
}

}  // namespace platform::win32
