// Turning a program's output bytes, in the system's character set, into UTF-8 text with LF line ends.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The system's character set for program output: on POSIX the locale's (LANG / LC_*), on Windows
// the ANSI code page ("CP1252").
std::string SystemCharset();

// Decodes bytes in `charset` to UTF-8. A byte that cannot be decoded becomes U+FFFD; NUL bytes are
// kept. CR LF and a lone CR become LF.
std::string DecodeText(std::string_view bytes, std::string_view charset);

// DecodeText in the system's character set.
std::string DecodeSystemText(std::string_view bytes);

// Decodes output that arrives in pieces, as it arrives, so that a large report is decoded while
// the program is still writing it.
class TextDecoder {
public:
    explicit TextDecoder(std::string_view charset);
    // Decodes the piece and returns how many of its last bytes (at most 3) it kept back because the
    // next piece may complete them (a CR before an LF, the start of a multi-byte letter). The caller
    // gives those bytes again at the start of the next piece.
    size_t feed(std::string_view piece);
    // Decodes the last piece, keeping nothing back, and returns the whole text.
    std::string finish(std::string_view last);

private:
    enum class Kind { Utf8, Ascii, Other };
    Kind kind_;
    std::string charset_;
    std::string text_;  // Utf8 and Ascii: the text so far
    std::string raw_;   // Other: the bytes so far, converted at the end
};

// A decoder for the system's character set (looked up once per process).
TextDecoder SystemTextDecoder();

// Platform parts of decoding: whether a character set is UTF-8 or ASCII (decoded by the code
// above, fast), and the conversion of any other to UTF-8 (U+FFFD for what it cannot convert; line
// ends untouched).
bool IsUtf8Charset(std::string_view charset);
bool IsAsciiCharset(std::string_view charset);
std::string ConvertToUtf8(std::string_view bytes, std::string_view charset);

}  // namespace platform
