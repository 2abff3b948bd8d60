// Turning a program's output bytes, in the system's character set, into UTF-8 text with LF line ends.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The system's character set for program output: on POSIX the locale's (LANG / LC_*), on Windows
// the ANSI code page.
std::string SystemCharset();

// Decodes bytes in `charset` (an iconv name) to UTF-8. A byte that cannot be decoded becomes
// U+FFFD; NUL bytes are kept. CR LF and a lone CR become LF.
std::string DecodeText(std::string_view bytes, std::string_view charset);

// DecodeText in the system's character set.
std::string DecodeSystemText(std::string_view bytes);

// Validates UTF-8 (U+FFFD for each byte that does not belong to a valid sequence) and turns
// CR LF and a lone CR into LF.
std::string NormalizeUtf8(std::string_view bytes);
// The same for ASCII: every byte >= 0x80 becomes U+FFFD.
std::string NormalizeAscii(std::string_view bytes);

}  // namespace platform
