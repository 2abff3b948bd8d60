/*
 * Names the system's ANSI code page and converts bytes of a named charset to UTF-8 by way of
 * UTF-16, with CodePageOf turning each name into a number.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/text_decode.h"
#include "platform/win32/wide_text.h"

namespace platform {

std::string SystemCharset() { return "CP" + std::to_string(GetACP()); }

namespace {
UINT CodePageOf(std::string_view charset) {
    if (charset.size() > 2 && (charset.substr(0, 2) == "CP" || charset.substr(0, 2) == "cp")) {
        // "CP1252" gives 1252; "CPx" gives 0, which is CP_ACP, the same as for an unknown name.
        return static_cast<UINT>(std::strtoul(std::string(charset.substr(2)).c_str(), nullptr, 10));
    }
    if (charset == "UTF-8" || charset == "utf-8") return CP_UTF8;
    return CP_ACP;
}
}  // namespace

bool IsUtf8Charset(std::string_view charset) { return CodePageOf(charset) == CP_UTF8; }

bool IsAsciiCharset(std::string_view charset) { return CodePageOf(charset) == 20127; }

// Bytes the code page cannot map become its default character; none are dropped, NULs stay.
std::string ConvertToUtf8(std::string_view bytes, std::string_view charset) {
    UINT codePage = CodePageOf(charset);
    if (bytes.empty()) return {};
    std::wstring wide = win32::ToWide(bytes, codePage);
    // Nothing from input that was not empty means the conversion failed, for instance for an
    // invalid code page; the bytes are then returned unchanged.
    if (wide.empty()) return std::string(bytes);
    return win32::ToUtf8(wide);
}

}  // namespace platform
