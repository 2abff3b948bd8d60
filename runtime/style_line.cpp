/*
 * Turns one line of source text holding a style configure call into a StyleLine: a style name, an
 * optional font and a set of options. ParseStyleLine drives the work. It trims the line, passes
 * over lines that make no such call, cuts the name from the settings and lifts the font out before
 * the rest is split at commas. ReadOptions then files each "key=value" piece under options, or
 * under refused when TakesScript matches its key. Only a malformed font throws; other pieces that
 * do not fit are skipped.
 */
#include "fun/style_line.h"

#include <charconv>
#include <vector>

#include "runtime/text_rules.h"

namespace Fun {

namespace {

constexpr std::string_view kFontStart = "font=(";

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// Quotes do not protect a comma. The pieces are views into the text, which must outlive them.
std::vector<std::string_view> SplitAtCommas(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// A whole decimal number, a sign allowed, that fits an int.
std::optional<int> WholeNumber(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    // Checking the rest for digits alone also turns away a second sign, as in "+-5".
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int value = 0;
    // std::from_chars accepts a leading minus but no plus.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

StyleFontSpec ParseFont(std::string_view fontText) {
    std::vector<std::string_view> pieces = SplitAtCommas(fontText);
    if (pieces.size() < 3) {
        throw StyleLineError("font \"" + std::string(fontText) +
                             "\" has fewer than three pieces (family, size, weight)");
    }
    StyleFontSpec font;
    // Quotes go before the trim, so blanks inside them are trimmed too. Pieces after the third are
    // ignored.
    font.family = std::string(text::Trim(text::WithoutQuotes(pieces[0])));
    std::string size(text::Trim(text::WithoutQuotes(pieces[1])));
    font.weight = std::string(text::Trim(text::WithoutQuotes(pieces[2])));
    std::optional<int> number = WholeNumber(size);
    if (!number) throw StyleLineError("font size \"" + size + "\" is not a whole number");
    font.size = *number;
    return font;
}

void ReadOptions(std::string_view remaining, StyleLine& out) {
    for (std::string_view piece : SplitAtCommas(remaining)) {
        size_t equals = piece.find('=');
        // Skips pieces without a key, such as the blank one left where the font was cut out.
        if (equals == std::string_view::npos || equals == 0) continue;
        std::string key(text::Trim(text::WithoutQuotes(piece.substr(0, equals))));
        if (TakesScript(key)) {
            out.refused.push_back(std::move(key));
            continue;
        }
        std::string value(text::Trim(text::WithoutQuotes(piece.substr(equals + 1))));
        // The last setting of a repeated key wins.
        out.options.insert_or_assign(std::move(key), std::move(value));
    }
}

}  // namespace

// Goes by the ending in any ASCII case: "postCommand" and "vcmd" match, "commands" does not.
bool TakesScript(std::string_view name) {
    const std::string lower = text::LowerAscii(name);
    return lower.ends_with("command") || lower.ends_with("cmd");
}

std::optional<StyleLine> ParseStyleLine(std::string_view rawLine) {
    std::string_view line = text::Trim(rawLine);
    if (line.empty() || line.find(kStyleCreationStatement) != std::string_view::npos) return std::nullopt;
    size_t call = line.find(kStyleConfigureCall);
    if (call == std::string_view::npos) return std::nullopt;

    std::string_view rest = line.substr(call + kStyleConfigureCall.size());
    std::string_view name = rest;
    std::string_view settings;
    if (size_t comma = rest.find(','); comma != std::string_view::npos) {
        name = rest.substr(0, comma);
        settings = rest.substr(comma + 1);
    } else if (size_t close = rest.find(')'); close != std::string_view::npos) {
        name = rest.substr(0, close);
        settings = rest.substr(close + 1);
    }

    StyleLine out;
    out.name = text::WithoutQuotes(name);
    // The font comes first because its own commas and ")" would break the splitting of the
    // options.
    size_t font = settings.find(kFontStart);
    if (font == std::string_view::npos) {
        ReadOptions(settings.substr(0, settings.find(')')), out);
        return out;
    }
    size_t fontText = font + kFontStart.size();
    size_t close = settings.find(')', fontText);
    if (close == std::string_view::npos) throw StyleLineError("font has no closing parenthesis");
    out.font = ParseFont(settings.substr(fontText, close - fontText));
    // The settings before the font, then what follows its ")" without the line's last character
    // (the configure call's own ")").
    std::string remaining(settings.substr(0, font));
    // With settings `a=1, font=(F, 9, bold), b=2)` this leaves `a=1, , b=2`.
    if (close + 1 < settings.size()) remaining += settings.substr(close + 1, settings.size() - 1 - (close + 1));
    ReadOptions(remaining, out);
    return out;
}

}  // namespace Fun
