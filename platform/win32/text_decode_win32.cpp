#include <windows.h>

#include <cstdlib>

#include "platform/text_decode.h"

namespace platform {

std::string SystemCharset() { return "CP" + std::to_string(GetACP()); }

std::string DecodeText(std::string_view bytes, std::string_view charset) {
    UINT codePage = CP_ACP;
    if (charset.size() > 2 && (charset.substr(0, 2) == "CP" || charset.substr(0, 2) == "cp")) {
        codePage = static_cast<UINT>(std::strtoul(std::string(charset.substr(2)).c_str(), nullptr, 10));
    } else if (charset == "UTF-8" || charset == "utf-8") {
        codePage = CP_UTF8;
    }
    if (codePage == CP_UTF8 || bytes.empty()) return NormalizeUtf8(bytes);
    // Bytes the code page cannot map become its default character; none are dropped, NULs stay.
    int wideSize = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (wideSize <= 0) return NormalizeUtf8(bytes);
    std::wstring wide(static_cast<size_t>(wideSize), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), wideSize);
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, utf8.data(), size, nullptr, nullptr);
    return NormalizeUtf8(utf8);
}

}  // namespace platform
