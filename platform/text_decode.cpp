#include "platform/text_decode.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the sequence that a UTF-8 lead byte starts, or 0 for a byte that starts none.
size_t LeadLength(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// Length of the valid UTF-8 sequence starting at p (at most n bytes available), or 0.
size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
    unsigned char c = p[0];
    size_t length = LeadLength(c);
    if (length == 0 || n < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
    }
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] > 0x9F) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] > 0x8F) return 0;
    return length;
}

// True when the bytes (fewer than four) are the valid start of a multi-byte sequence that more
// bytes could complete.
bool MayContinue(const unsigned char* p, size_t n) {
    size_t length = LeadLength(p[0]);
    if (length == 0 || n >= length) return false;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return false;
    }
    return true;
}

// The index of the first byte at or after i that is >= 0x80 or a CR, or n. Reports are plain
// ASCII almost everywhere, so this scan is what decoding costs.
size_t SkipPlain(const unsigned char* p, size_t i, size_t n) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    while (i + 16 <= n) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        int mask = _mm_movemask_epi8(_mm_or_si128(block, _mm_cmpeq_epi8(block, cr)));
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#else
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    while (i + 8 <= n) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        uint64_t crs = word ^ (kOnes * '\r');
        if (((word | ((crs - kOnes) & ~crs)) & kHigh) != 0) break;
        i += 8;
    }
#endif
    while (i < n && p[i] < 0x80 && p[i] != '\r') ++i;
    return i;
}

// Appends the text of `bytes` to `out`. Unless `final`, stops before a trailing CR or an incomplete
// trailing multi-byte sequence, which the next piece may complete; returns how many bytes it used.
size_t NormalizeInto(std::string& out, std::string_view bytes, bool asciiOnly, bool final) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        size_t j = SkipPlain(p, i, n);
        out.append(bytes.data() + i, j - i);
        i = j;
        if (i == n) break;
        if (p[i] == '\r') {
            if (i + 1 == n && !final) return i;
            out += '\n';
            i += (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        size_t length = asciiOnly ? 0 : Utf8SequenceLength(p + i, n - i);
        if (length == 0 && !asciiOnly && !final && n - i < 4 && MayContinue(p + i, n - i)) return i;
        if (length == 0) {
            out += kReplacement;
            i += 1;
        } else {
            out.append(bytes.data() + i, length);
            i += length;
        }
    }
    return n;
}

std::string Normalize(std::string_view bytes, bool asciiOnly) {
    std::string out;
    out.reserve(bytes.size());
    NormalizeInto(out, bytes, asciiOnly, true);
    return out;
}

}  // namespace

TextDecoder::TextDecoder(std::string_view charset)
    : kind_(IsUtf8Charset(charset) ? Kind::Utf8 : IsAsciiCharset(charset) ? Kind::Ascii : Kind::Other),
      charset_(charset) {}

size_t TextDecoder::feed(std::string_view piece) {
    if (kind_ == Kind::Other) {
        raw_.append(piece);
        return 0;
    }
    return piece.size() - NormalizeInto(text_, piece, kind_ == Kind::Ascii, false);
}

std::string TextDecoder::finish(std::string_view last) {
    if (kind_ == Kind::Other) {
        raw_.append(last);
        return Normalize(ConvertToUtf8(raw_, charset_), false);
    }
    if (text_.empty()) text_.reserve(last.size());
    NormalizeInto(text_, last, kind_ == Kind::Ascii, true);
    return std::move(text_);
}

std::string DecodeText(std::string_view bytes, std::string_view charset) { return TextDecoder(charset).finish(bytes); }

TextDecoder SystemTextDecoder() {
    static const std::string charset = SystemCharset();
    return TextDecoder(charset);
}

std::string DecodeSystemText(std::string_view bytes) { return SystemTextDecoder().finish(bytes); }

}  // namespace platform
