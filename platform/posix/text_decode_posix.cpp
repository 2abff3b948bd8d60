#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <strings.h>

#include "platform/text_decode.h"

namespace platform {

std::string SystemCharset() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return charset;
}

namespace {

bool IsUtf8(std::string_view charset) {
    return strcasecmp(std::string(charset).c_str(), "UTF-8") == 0 ||
           strcasecmp(std::string(charset).c_str(), "UTF8") == 0;
}

// Converts with iconv, putting U+FFFD in place of each byte it cannot convert.
bool ConvertToUtf8(std::string_view bytes, const std::string& charset, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    out.reserve(bytes.size() + bytes.size() / 2);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[1 << 16];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ: an invalid byte; EINVAL: an incomplete sequence at the end. Replace one byte.
        out += "\xEF\xBF\xBD";
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return true;
}

}  // namespace

std::string DecodeText(std::string_view bytes, std::string_view charset) {
    if (IsUtf8(charset)) return NormalizeUtf8(bytes);
    std::string utf8;
    if (!ConvertToUtf8(bytes, std::string(charset), utf8)) return NormalizeUtf8(bytes);
    return NormalizeUtf8(utf8);
}

}  // namespace platform
