/*
 * Reads a style file into a table of style names and options, then sets those options on a form's
 * widgets. Reading is strict: a bad line raises an error that names the file and line. Applying is
 * lenient: a failure ends the turn of one element and the next goes on. The table last applied to
 * a form is kept, because widgets know a font by its name while the table owns the font object.
 */
#include "fun/style_file.h"

#include <cstdio>

#include "platform/file_io.h"
#include "runtime/file_errors.h"
#include "fun/style_line.h"
#include "runtime/text_rules.h"
#include "fun/tk/interp.h"

namespace Fun {

namespace {

std::string Where(const std::string& filePath, size_t line) { return filePath + ":" + std::to_string(line) + ": "; }

std::shared_ptr<const tk::Font> MakeFont(const StyleFontSpec& spec) {
    return std::make_shared<const tk::Font>(
        std::initializer_list<tk::Obj>{"-family", spec.family, "-size", spec.size, "-weight", spec.weight});
}

// form name -> the table last applied to it, holding the fonts its widgets were given
Table<StyleArray> g_appliedStyles;

}  // namespace

StyleArray ReadStyleFile(const FilePath& path) {
    StyleArray table;
    const std::string& filePath = path.text();
    if (filePath.empty()) return table;
    std::optional<std::string> bytes = WithFileErrors([&] { return platform::ReadWholeFile(filePath); });
    if (!bytes) return table;
    if (std::optional<size_t> bad = text::FindInvalidUtf8(*bytes)) {
        throw Error(Where(filePath, text::LineNumberAt(*bytes, *bad)) + "not valid UTF-8 (byte " +
                    std::to_string(*bad) + ")");
    }
    size_t number = 0;
    text::ForEachLine(*bytes, [&](std::string_view line) {
        // Counted before parsing, so lines that yield no style still count and messages match the
        // file's own numbering.
        ++number;
        std::optional<StyleLine> parsed;
        try {
            parsed = ParseStyleLine(line);
        } catch (const StyleLineError& e) {
            throw Error(Where(filePath, number) + e.what());
        }
        if (!parsed) return;
        for (const std::string& key : parsed->refused) {
            std::fprintf(stderr, "%snote: option \"%s\" takes a script; a style file carries no code, so it is not applied\n",
                         Where(filePath, number).c_str(), key.c_str());
        }
        StyleOptions options;
        if (parsed->font) {
            try {
                auto font = MakeFont(*parsed->font);
                // Braces evaluate left to right, so the name is read before the pointer is moved
                // away.
                options.emplace("font", StyleValue{font->name(), std::move(font)});
            } catch (const tk::Error& e) {
                throw tk::Error(Where(filePath, number) + e.what());
            }
        }
        for (auto& [key, value] : parsed->options) options.insert_or_assign(key, StyleValue{value, nullptr});
        // A style named twice keeps only the options of its later line; the two sets are not
        // merged.
        table.insert_or_assign(std::move(parsed->name), std::move(options));
    });
    return table;
}

void InitElementStyle(const std::string& uiName, const FilePath& Style) {
    // Reading comes first, so a faulty file throws before the form's kept table is replaced.
    StyleArray read = Style.isNone() ? StyleArray() : ReadStyleFile(Style.text() + std::string(kStyleFileExtension));
    auto form = G_UIElementArray.find(uiName);
    if (form == G_UIElementArray.end()) return;
    g_appliedStyles[uiName] = std::move(read);
    const StyleArray table = g_appliedStyles[uiName];  // a copy: setting an option may run code
    // The registry may change while options are set (a widget's option can run code); walk a copy.
    const Table<Value> elements = form->second;
    for (const auto& [elementName, element] : elements) {
        try {
            tk::Obj widget = WidgetOf(element, elementName);
            if (!tk::Call({"winfo", "exists", widget}).toBool()) continue;
            // A widget of class "Label" looks up ".TLabel".
            const std::string styleName = ".T" + tk::Call({"winfo", "class", widget}).str();
            if (styleName == ".TLabel") {
                tk::Obj root = WidgetOf(GetElement(uiName, "root"), "root");
                // A label also passes its style's background to the form's root. If the table
                // lacks that entry, at throws and the label's own options are not set.
                const StyleValue& background = table.at(".TLabel").at("background");
                tk::Call({root, "configure", "-background", background.text});
            }
            // A class without a style makes at throw, which is how such a widget is passed over.
            // Options set before a failing one stay set.
            for (const auto& [option, value] : table.at(styleName)) {
                tk::Call({widget, "configure", "-" + option, value.text});
            }
        } catch (const std::exception&) {
            // This element's turn ends here; the next element has its own.
        }
    }
}

}  // namespace Fun
