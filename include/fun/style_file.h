/// @file
/// Style files: reading one into a style table, and applying it to a form's registered elements by
/// each widget's class.
///
/// A style file is UTF-8 text read line by line (LF, CR LF and a lone CR end a line); the lines that
/// configure a style follow the rules of fun/style_line.h. The file of a form's style is named
/// by its path without extension plus kStyleFileExtension (".style"), as "Gallery.style".
///
/// A style file carries no code: an option that takes a script (its name ends in "command" or "cmd",
/// see TakesScript) is not taken from it. The reader says so on standard error with the file and the
/// line ("Form.style:3: note: option \"command\" takes a script; a style file carries no code, so it
/// is not applied") and takes the line's other options.
///
/// Errors carry the path, and for the reader's own faults the line ("path:12: ..."); all are
/// Fun::Failure:
///   - a file that cannot be opened or read (a directory, a pipe, a device, a file over
///     kReadSizeLimit): Fun::FileError, a std::system_error;
///   - a file that is not valid UTF-8, a malformed font (no closing parenthesis, fewer than three
///     pieces, a size that is not a whole number): Fun::Error;
///   - a font weight (or family, size) the toolkit refuses: tk::Error.
/// The whole read ends at the first error, and the fonts made so far are let go.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "fun/file_path.h"
#include "fun/registry.h"
#include "fun/style_line.h"  // kStyleCreationStatement, kStyleConfigureCall, TakesScript
#include "fun/tk/font.h"

namespace Fun {

/// The extension of a form's style file, added to the path given without one.
inline constexpr std::string_view kStyleFileExtension = ".style";

/// One option's value: a text, or under "font" a named toolkit font that the table owns. The font
/// is deleted when no table (copies share it) holds it any more; a widget that was given it keeps
/// its look.
struct StyleValue {
    std::string text;                       ///< the value, or the font's name
    std::shared_ptr<const tk::Font> font;   ///< the named font, or null for a text

    /// Whether the value is a font.
    bool isFont() const noexcept { return font != nullptr; }
    /// The same text and the same font object.
    bool operator==(const StyleValue& other) const { return text == other.text && font == other.font; }
};

/// option name -> value, the font (when the line gives one) first
using StyleOptions = Table<StyleValue>;
/// style name -> options, in the order the file first names the styles
using StyleArray = Table<StyleOptions>;

/// The styles configured in the file at `filePath`. An empty path, or a path at which nothing
/// exists, gives an empty table without opening anything. A later configure line for the same style
/// replaces the options of the earlier one (the style keeps its first place).
StyleArray ReadStyleFile(const FilePath& filePath);

/// Reads the style file `Style` + kStyleFileExtension (its errors reach the caller before anything is
/// applied), then, for each registered element of the form `uiName` in registration order whose
/// window exists, sets the options of the style ".T" + its class as widget options, in order. For a
/// label (".TLabel") the root window's background is first set to the ".TLabel" background. A
/// failure ends that element's turn silently (options already set stay set) and the next element
/// has its turn: the form object, a class with no style, a ".TLabel" style without background, a
/// form without "root", an option the widget lacks, a value the toolkit refuses. No `Style` (no
/// value) reads nothing.
/// The fonts of the table last applied to a form stay alive until the form's next InitElementStyle,
/// so that a widget's font option names a font that can still be asked about and configured.
void InitElementStyle(const std::string& uiName, const FilePath& Style);

}  // namespace Fun
