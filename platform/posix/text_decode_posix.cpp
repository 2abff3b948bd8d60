/*
 * Finds the character set of the user's locale and converts bytes from a named character set to
 * UTF-8 with iconv. Conversion reports no error to the caller: bytes in an unknown set come back
 * unchanged, and undecodable ones are replaced.
 */
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <initializer_list>
#include <strings.h>

#include "platform/text_decode.h"

namespace platform {

std::string SystemCharset() {
    // A locale object of its own leaves the process-wide locale untouched. "C" steps in when the
    // environment names a locale that cannot be loaded.
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    // Copied into a string before freelocale, since the text may belong to the locale.
    std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return charset;
}

namespace {

bool IsOneOf(std::string_view charset, std::initializer_list<const char*> names) {
    // strcasecmp needs a terminating null, which a string_view does not promise.
    std::string name(charset);
    for (const char* candidate : names) {
        if (strcasecmp(name.c_str(), candidate) == 0) return true;
    }
    return false;
}

}  // namespace

bool IsUtf8Charset(std::string_view charset) { return IsOneOf(charset, {"UTF-8", "UTF8"}); }

// The C locale's character set is decoded without iconv, which is many times slower.
bool IsAsciiCharset(std::string_view charset) { return IsOneOf(charset, {"ANSI_X3.4-1968", "ASCII", "US-ASCII"}); }

std::string ConvertToUtf8(std::string_view bytes, std::string_view charset) {
    iconv_t cd = iconv_open("UTF-8", std::string(charset).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);  // unknown: taken as UTF-8
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[1 << 16];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        // E2BIG only means the buffer is full: it has just been emptied into the result, and iconv
        // has moved the input on.
        if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ: an invalid byte; EINVAL: an incomplete sequence at the end. Replace one byte.
        out += "\xEF\xBF\xBD";
        ++in;
        --inLeft;
        // Returns the converter to its initial state before it resumes at the next byte.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace platform
