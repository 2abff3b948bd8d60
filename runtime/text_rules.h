// Small text rules shared by the style reader and the file helpers: strict UTF-8, line ends, white
// space and ASCII case. Plain code without the toolkit, so that the style line parser can be fuzzed
// on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Fun::text {

// White space as the readers trim it: blank, tab, LF, VT, FF and CR.
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
std::string_view Trim(std::string_view text);

// The text with every double-quote character removed.
std::string WithoutQuotes(std::string_view text);

// ASCII letters lower-cased, every other byte as it is.
std::string LowerAscii(std::string_view text);

// The offset of the first byte that does not belong to a well-formed UTF-8 sequence (overlong
// forms, surrogates and code points above U+10FFFF are not well formed), or nothing when the whole
// text is valid. NUL is valid.
std::optional<size_t> FindInvalidUtf8(std::string_view bytes);

// The number of the line (from 1) that holds `offset`, lines ending at LF, CR LF or a lone CR.
size_t LineNumberAt(std::string_view text, size_t offset);

// The text with CR LF and every lone CR turned into LF.
std::string WithLfLineEnds(std::string_view text);

// Calls fn(line) for each line of `text`, lines ending at LF, CR LF or a lone CR (the ends left
// out). A last line without an end counts; an empty text has no lines.
template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            fn(text.substr(start));
            return;
        }
        fn(text.substr(start, end - start));
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
}

}  // namespace Fun::text
