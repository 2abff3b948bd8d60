#include "platform/text_decode.h"

#include <cstdint>
#include <cstring>

namespace platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at p (at most n bytes available), or 0.
size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
    unsigned char c = p[0];
    size_t length;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
    } else {
        return 0;
    }
    if (n < length) return 0;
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

// True when the 8 bytes hold a byte >= 0x80 or a CR.
inline bool HasSpecialByte(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    uint64_t cr = word ^ (kOnes * '\r');
    return ((word | ((cr - kOnes) & ~cr)) & kHigh) != 0;
}

}  // namespace

std::string NormalizeUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    std::string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        size_t j = i;
        while (j + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + j, 8);
            if (HasSpecialByte(word)) break;
            j += 8;
        }
        while (j < n && p[j] < 0x80 && p[j] != '\r') ++j;
        out.append(bytes.data() + i, j - i);
        i = j;
        if (i == n) break;
        if (p[i] == '\r') {
            out += '\n';
            i += (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        size_t length = Utf8SequenceLength(p + i, n - i);
        if (length == 0) {
            out += kReplacement;
            i += 1;
        } else {
            out.append(bytes.data() + i, length);
            i += length;
        }
    }
    return out;
}

std::string DecodeSystemText(std::string_view bytes) {
    static const std::string charset = SystemCharset();
    return DecodeText(bytes, charset);
}

}  // namespace platform
