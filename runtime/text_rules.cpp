/*
 * Byte-level helpers for text, free functions that share no state. Trim hands back a view into its
 * argument, while the quote, case and line-end functions build new strings. FindInvalidUtf8 and
 * LineNumberAt both work with byte offsets, so an offset found by the first can be given to the
 * second to name the line.
 */
#include "runtime/text_rules.h"

#include <algorithm>

namespace Fun::text {

// Text of nothing but white space gives an empty view, since the second loop stops at begin.
std::string_view Trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && IsSpace(text[begin])) ++begin;
    size_t end = text.size();
    while (end > begin && IsSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string WithoutQuotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '"') out += c;
    }
    return out;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    // The explicit A to Z range does not depend on the locale and leaves the bytes of UTF-8
    // sequences alone.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

std::optional<size_t> FindInvalidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length and the range its first continuation byte must lie in.
        size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;   // no overlong forms
            if (c == 0xED) high = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;   // no overlong forms
            if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            // A stray continuation byte, C0, C1 or anything from F5 up cannot start a sequence.
            return i;
        }
        // The length test comes first so that no byte past the end is read. A cut-off or broken
        // sequence is reported at its lead byte: "a" followed by E2 82 gives 1.
        if (i + 1 >= n || s[i + 1] < low || s[i + 1] > high) return i;
        for (size_t k = 2; k < length; ++k) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return i;
        }
        i += length;
    }
    return std::nullopt;
}

size_t LineNumberAt(std::string_view text, size_t offset) {
    size_t line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        // The CR of a CR LF pair is not counted, its LF is, so the pair adds one line. An offset
        // past the end gives the number of the last line.
        if (text[i] == '\n' || (text[i] == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'))) ++line;
    }
    return line;
}

std::string WithLfLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace Fun::text
