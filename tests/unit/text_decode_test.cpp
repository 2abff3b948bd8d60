// Decoding a program's output: character sets, undecodable bytes, NUL bytes and line ends.
#include <gtest/gtest.h>

#include "platform/text_decode.h"

using namespace std::string_literals;

// Checks how a program's raw output becomes UTF-8 text with "\n" line ends. DecodeText converts a
// whole buffer at once and serves as the reference for TextDecoder, which takes the same bytes in
// pieces. Bytes that cannot be decoded become replacement marks, so bad input still gives text.
TEST(TextDecode, Utf8AndLineEnds) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The replacement mark is EF BF BD, one for each undecodable byte: the cut-off E2 82 gives
    // two. A lone "\r" also ends a line, so "\r\r\n" makes two line ends.
    const Case cases[] = {
        {"", ""},
        {"plain\n", "plain\n"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\r", "a\nb\n"},
        {"a\r\r\nb", "a\n\nb"},
        {"\r\n\r\n", "\n\n"},
        {"a\0b\r\n"s, "a\0b\n"s},
        {"Pr\xC3\xBC" "fung", "Pr\xC3\xBC" "fung"},
        {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong NUL
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xE2\r\n", "\xEF\xBF\xBD\n"},
        {std::string(20, 'x') + "\r\n" + std::string(20, 'y'), std::string(20, 'x') + "\n" + std::string(20, 'y')},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::DecodeText(c.bytes, "UTF-8"), c.text) << c.bytes;
}

TEST(TextDecode, OtherCharacterSets) {
    // The literal is split because "\xFCf" would be read as one longer hex escape.
    EXPECT_EQ(platform::DecodeText("Pr\xFC" "fung\r\n", "ISO-8859-1"), "Pr\xC3\xBC" "fung\n");
    EXPECT_EQ(platform::DecodeText("\x80 5", "CP1252"), "\xE2\x82\xAC 5");
    EXPECT_EQ(platform::DecodeText("a\xFC" "b\0c"s, "ANSI_X3.4-1968"), "a\xEF\xBF\xBD" "b\0c"s);
    // An unknown character set still gives text.
    EXPECT_EQ(platform::DecodeText("ok\r\n", "NO-SUCH-CHARSET"), "ok\n");
}

TEST(TextDecode, PiecesSplitAnywhereGiveTheSameText) {
    const std::string inputs[] = {
        "a\r\nb\rc\r\n",
        "Pr\xC3\xBC" "fung \xE2\x82\xAC \xF0\x9F\x98\x80\r\n",
        "bad \xFF\xE2\x82 end\r",
        "\r\r\n\xC3",
        std::string(40, 'x') + "\r\n\xE2\x82\xAC" + std::string(40, 'y'),
    };
    for (const char* charset : {"UTF-8", "ANSI_X3.4-1968", "ISO-8859-1"}) {
        for (const std::string& input : inputs) {
            const std::string whole = platform::DecodeText(input, charset);
            // Size 1 splits each "\r\n" and each multi-byte character; the largest size feeds the
            // input in one go.
            for (size_t pieceSize = 1; pieceSize <= input.size(); ++pieceSize) {
                // Feed the way the process runner does: kept-back bytes come first in the next piece.
                platform::TextDecoder decoder(charset);
                std::string pending;
                for (size_t at = 0; at < input.size(); at += pieceSize) {
                    pending += input.substr(at, pieceSize);
                    size_t kept = decoder.feed(pending);
                    // An unfinished UTF-8 character has at most three of its four bytes.
                    ASSERT_LE(kept, 3u);
                    // Keeps just the undecoded tail, to which the next piece is appended.
                    pending = pending.substr(pending.size() - kept);
                }
                // finish gets the bytes still held back, such as a final C3 that no further byte
                // can complete.
                EXPECT_EQ(decoder.finish(pending), whole) << charset << " piece " << pieceSize << " of " << input;
            }
        }
    }
}
