/// @file
/// The style file's line rules, without the toolkit: which lines configure a style, and what a
/// configure line yields (its style name, its font and its options). The style reader
/// (fun/style_file.h) makes the named fonts and the table from this.
///
/// A configure line holds `style.configure(` and then the style name, a comma and settings
/// `key=value` separated by commas; a font is written `font=(family,size,weight)`. Double-quote
/// characters are removed from names, keys and values. The cutting rules are exact and simple, so a
/// value holding a comma is cut there, and a line that looks odd still yields what the rules give:
///   - name: the text before the first comma after `style.configure(` (with no comma: before the
///     first ")", or all of it), quotes removed, white space and single quotes kept;
///   - font: from the first `font=(` to the first ")" after it, split at commas; the first three
///     pieces (quotes removed, trimmed) are family, size (a whole decimal number, a sign allowed)
///     and weight; further pieces are ignored. The options then come from the settings before
///     `font=(` and the text after the font's ")" up to the line's last character, which is dropped;
///   - without a font, the options come from the settings up to their first ")";
///   - options: pieces between commas whose first "=" has at least one character before it; key and
///     value with quotes removed and trimmed; a later piece with the same key replaces the value.
///   - a style file carries no code: an option that takes a script (TakesScript: its name ends in
///     "command" or "cmd", as command, validatecommand, vcmd, postcommand, xscrollcommand) is not
///     taken; the line names it among its refused options, and its other options stand.
///
/// A `font=(` with no ")" after it is a malformed line: the reader stops with an error naming the
/// file and the line, as it does for a size that is not a whole number and for fewer than three
/// font pieces. Lines holding the statement that creates the style object (kStyleCreationStatement),
/// blank lines and every other line (`style.map(` lines among them) configure nothing.
#pragma once

#include <tsl/ordered_map.h>

#include "fun/failure.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Fun {

/// The statement that creates the style object `style` at the top of a form's style set-up; a line
/// that holds it is skipped even when it also holds a configure call.
inline constexpr std::string_view kStyleCreationStatement = "style = Style()";
/// What marks a configure line.
inline constexpr std::string_view kStyleConfigureCall = "style.configure(";

/// The font a configure line gives: font=("family",size,"weight").
struct StyleFontSpec {
    std::string family;  ///< the font family
    int size = 0;        ///< its size in points
    std::string weight;  ///< "normal" or "bold"
    /// Equal in every field.
    bool operator==(const StyleFontSpec&) const = default;
};

/// What one configure line says.
struct StyleLine {
    std::string name;                   ///< the style's name (".TButton")
    std::optional<StyleFontSpec> font;  ///< its font, when it gives one
    tsl::ordered_map<std::string, std::string> options;  ///< in first-appearance order
    std::vector<std::string> refused;                    ///< options that take a script, as written
};

/// Whether the widget option `name` (without its dash) takes a script: its name ends in "command"
/// or "cmd", letters of either case. Such an option is never taken from a style file.
bool TakesScript(std::string_view name);

/// A configure line that cannot be read (its font is malformed). The message names the fault, not
/// the place: the reader adds the file and the line.
class StyleLineError : public Error {
public:
    using Error::Error;
};

/// What one line of a style file configures: nothing for a line that configures no style. Throws
/// StyleLineError for a malformed font.
std::optional<StyleLine> ParseStyleLine(std::string_view line);

}  // namespace Fun
