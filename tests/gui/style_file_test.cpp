// Style files against a live toolkit: the table with its named fonts, the reader's errors with
// file and line, the fonts' lifetime, and style application to a form's registered elements.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "fun/fun.h"
#include "tests/support/gui_env.h"
#include "fun/tk/interp.h"

namespace fs = std::filesystem;

namespace {

// Each test writes a small style file into a temporary directory of its own, hands it to
// Fun::ReadStyleFile or Fun::InitElementStyle, and then asks the toolkit through tk::Call what
// came of it. ReadStyleFile takes the path with its extension, while InitElementStyle takes the
// stem that Write returns. The derived fixture adds a toplevel with widgets and registers them as
// the elements of "Form", so that styles can be followed from the file to a widget's options. The
// toolkit is reset before the directory is made, since widgets and fonts of an earlier test would
// disturb the checks.
class StyleFiles : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ResetToolkitState();
        std::string pattern = (fs::temp_directory_path() / "fun-style-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's writable buffer.
        // dir_ is set only after success, which keeps the unexpanded pattern away from TearDown.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code reports a failed removal there instead of throwing, so
        // cleanup does not fail a test.
        fs::remove_all(dir_, ignored);
    }

    // Writes a style file and gives its path without the extension.
    std::string Write(const std::string& bytes, const std::string& name = "Form") {
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the path is returned. A second call with the same name replaces the earlier contents,
        // and zero bytes inside the string are written too.
        std::ofstream(dir_ + "/" + name + ".style", std::ios::binary) << bytes;
        return dir_ + "/" + name;
    }
    std::string FileOf(const std::string& stem) { return stem + ".style"; }

    static std::string Option(const std::string& widget, const std::string& option) {
        return tk::Call({widget, "cget", option}).str();
    }
    static std::string FontOption(const std::string& font, const char* option) {
        return tk::Call({"font", "configure", font, option}).str();
    }
    static std::vector<std::string> Keys(const Fun::StyleOptions& options) {
        std::vector<std::string> keys;
        // Keys come in the container's own order, which the callers compare as well as the names.
        for (const auto& entry : options) keys.push_back(entry.first);
        return keys;
    }

    std::string dir_;
};

TEST_F(StyleFiles, ReadsTheTableWithItsFontsFromEveryKindOfLineEnd) {
    // The lines end in CRLF, a lone CR or LF, and the last one has no line end at all. Values
    // appear both bare and in quotes.
    std::string stem = Write(
        "style = Style()\r\n"
        "style.configure(.TLabel,background=#efefef,font=(Consolas,13,bold))\r"
        "style.map(.TButton,foreground=[(pressed,red)])\n"
        "\n"
        "   \t\n"
        "style.configure(\".TButton\",font=(\"DejaVu Sans\",-11,normal),foreground=\"blue\")\r\n"
        "# a comment\n"
        "style.configure(.TLabel,foreground=#123456)\n"
        "style.configure(.TEntry)");
    Fun::StyleArray table = Fun::ReadStyleFile(FileOf(stem));
    std::vector<std::string> names;
    for (const auto& entry : table) names.push_back(entry.first);
    // The second .TLabel line replaces the first's options; the style keeps its first place.
    EXPECT_EQ(names, (std::vector<std::string>{".TLabel", ".TButton", ".TEntry"}));
    EXPECT_EQ(Keys(table.at(".TLabel")), std::vector<std::string>{"foreground"});
    EXPECT_EQ(table.at(".TLabel").at("foreground").text, "#123456");
    EXPECT_FALSE(table.at(".TLabel").at("foreground").isFont());
    // A configure line without options still makes an entry for its style, with nothing in it.
    EXPECT_TRUE(table.at(".TEntry").empty());

    const Fun::StyleOptions& button = table.at(".TButton");
    // The foreground here comes from the configure line; the style.map line for the same style
    // adds nothing to the table.
    EXPECT_EQ(Keys(button), (std::vector<std::string>{"font", "foreground"}));
    // The assertion stops the test before the font pointer is dereferenced below.
    ASSERT_TRUE(button.at("font").isFont());
    const std::string font = button.at("font").text;
    // The option's text is the name of the toolkit font, so a widget can take it like any other
    // value.
    EXPECT_EQ(font, button.at("font").font->name());
    EXPECT_EQ(FontOption(font, "-family"), "DejaVu Sans");
    // The sign must survive reading: Tk takes a negative size as pixels and a positive one as
    // points.
    EXPECT_EQ(FontOption(font, "-size"), "-11");
    EXPECT_EQ(FontOption(font, "-weight"), "normal");
    EXPECT_EQ(button.at("foreground").text, "blue");
}

TEST_F(StyleFiles, AFontIsMadeFromTheFirstThreePieces) {
    Fun::StyleArray table =
        Fun::ReadStyleFile(FileOf(Write("style.configure(.TLabel,background=#efefef,font=(Consolas,13,bold,italic))\n")));
    const Fun::StyleOptions& label = table.at(".TLabel");
    // The font comes first although the line writes background before it, so the order is neither
    // that of the file nor alphabetical.
    EXPECT_EQ(Keys(label), (std::vector<std::string>{"font", "background"}));
    const std::string font = label.at("font").text;
    EXPECT_EQ(FontOption(font, "-family"), "Consolas");
    EXPECT_EQ(FontOption(font, "-size"), "13");
    EXPECT_EQ(FontOption(font, "-weight"), "bold");
    // The fourth piece, italic, is dropped without an error, and the slant stays at roman.
    EXPECT_EQ(FontOption(font, "-slant"), "roman");
    EXPECT_EQ(label.at("background").text, "#efefef");
}

TEST_F(StyleFiles, MissingFilesGiveAnEmptyTable) {
    // An empty path, a missing file, an empty file and a file with nothing but map lines all give
    // an empty table and no exception.
    EXPECT_TRUE(Fun::ReadStyleFile("").empty());
    EXPECT_TRUE(Fun::ReadStyleFile(dir_ + "/none.style").empty());
    EXPECT_TRUE(Fun::ReadStyleFile(FileOf(Write(""))).empty());
    EXPECT_TRUE(Fun::ReadStyleFile(FileOf(Write("style.map(.TButton)\n\n\nstyle.map(x)\n"))).empty());
}

TEST_F(StyleFiles, ErrorsNameTheFileAndTheLineAndLeaveNoFonts) {
    // Tk has named fonts of its own, so the check at the end compares with this list instead of
    // expecting none.
    std::string before = tk::Call({"font", "names"}).str();
    struct Case {
        const char* what;
        std::string bytes;
        std::string where;  // after the path
    };
    // This line makes a font before the faulty line is reached, so each case also tests that the
    // font is released.
    const std::string ok = "style.configure(.TLabel,font=(Consolas,13,bold))\n";
    for (const Case& c : {
             Case{"no closing parenthesis", ok + "style.configure(.TButton,font=(Consolas,13,bold\n", ":2: "},
             Case{"two pieces", ok + "\r\n" + "style.configure(.TButton,font=(Consolas,13))", ":3: "},
             Case{"a size that is no number", ok + ok + ok + "style.configure(.TButton,font=(A,big,bold))", ":4: "},
             Case{"invalid UTF-8", ok + "\r" + "# caf\xE9\n", ":3: "},
             Case{"a weight the toolkit refuses", ok + "style.configure(.TButton,font=(Consolas,13,heavy))", ":2: "},
         }) {
        SCOPED_TRACE(c.what);
        std::string file = FileOf(Write(c.bytes));
        try {
            Fun::ReadStyleFile(file);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            // Searching backwards from position 0 can match only at the start, so the message must
            // begin with the path and the line number.
            EXPECT_EQ(std::string(e.what()).rfind(file + c.where, 0), 0u) << e.what();
        }
    }
    // The fonts of the lines read before the fault are let go with the table.
    EXPECT_EQ(tk::Call({"font", "names"}).str(), before);

    fs::create_directory(dir_ + "/folder.style");
    // A path that exists but is a directory is an error, unlike a missing file.
    EXPECT_THROW(Fun::ReadStyleFile(dir_ + "/folder.style"), std::system_error);
}

TEST_F(StyleFiles, FontsLiveWithTheTableAndWidgetsKeepTheirLook) {
    tk::Call({"label", ".l", "-text", "Some text"});
    std::string font;
    long long width = 0;
    {
        Fun::StyleArray table = Fun::ReadStyleFile(FileOf(Write("style.configure(.TLabel,font=(Courier,30,bold))")));
        Fun::StyleArray copy = table;
        font = table.at(".TLabel").at("font").text;
        tk::Call({".l", "configure", "-font", font});
        width = tk::Call({"winfo", "reqwidth", ".l"}).toInt();
        // Clearing the original leaves the copy as the table that holds the font, so the name must
        // still answer.
        table.clear();
        // A copy of the table still holds the font.
        EXPECT_EQ(tk::Call({"font", "configure", font, "-size"}).str(), "30");
    }
    std::string names = tk::Call({"font", "names"}).str();
    // Both tables are gone here, and the font's name with them.
    EXPECT_EQ(names.find(font), std::string::npos);
    tk::Update();
    // Tk keeps a deleted named font's attributes for widgets that still use it, so the label's
    // requested width must not change once pending work is done.
    EXPECT_EQ(tk::Call({"winfo", "reqwidth", ".l"}).toInt(), width);
}

// A form with a toplevel as root, a label, a button and an entry.
class StyleApplication : public StyleFiles {
protected:
    void SetUp() override {
        // The base step comes first because it resets the toolkit, which would undo widgets made
        // before it.
        StyleFiles::SetUp();
        tk::Call({"toplevel", ".f", "-background", "#000000"});
        tk::Call({"label", ".f.l", "-text", "label", "-foreground", "#000000"});
        tk::Call({"button", ".f.b", "-text", "button", "-foreground", "#000000"});
        tk::Call({"entry", ".f.e", "-background", "#ffffff"});
        Fun::Register("Form", "UIClass", Fun::FormRef{this, "Form"});
        Fun::Register("Form", "root", tk::Obj(".f"));
        Fun::Register("Form", "Label_1", tk::Obj(".f.l"));
        Fun::Register("Form", "Button_1", tk::Obj(".f.b"));
        Fun::Register("Form", "Entry_1", tk::Obj(".f.e"));
        // This element's value is no widget path, so styling the form has to cope with such an
        // entry.
        Fun::Register("Form", "Text_9", "not a widget");
    }
};

TEST_F(StyleApplication, AppliesEachStyleByClassAndTheLabelBackgroundToTheRoot) {
    std::string stem = Write(
        "style = Style()\n"
        "style.configure(.TLabel,background=#efefef,foreground=#112233,font=(Courier,14,bold))\n"
        "style.configure(.TButton,activeforeground=#445566,nosuchoption=1,foreground=#778899)\n"
        "style.configure(.TEntry,background=#abcdef)\n"
        "style.configure(.TToplevel,background=#010101)\n");
    Fun::InitElementStyle("Form", stem);
    EXPECT_EQ(Option(".f", "-background"), "#efefef");  // from .TLabel, not .TToplevel
    EXPECT_EQ(Option(".f.l", "-background"), "#efefef");
    EXPECT_EQ(Option(".f.l", "-foreground"), "#112233");
    // The label's option holds a font name, which must still resolve after InitElementStyle has
    // returned.
    EXPECT_EQ(FontOption(Option(".f.l", "-font"), "-size"), "14");
    // The button's turn ends at the option it lacks; what came before stays set.
    EXPECT_EQ(Option(".f.b", "-activeforeground"), "#445566");
    EXPECT_EQ(Option(".f.b", "-foreground"), "#000000");
    EXPECT_EQ(Option(".f.e", "-background"), "#abcdef");
}

TEST_F(StyleApplication, ALabelStyleWithoutBackgroundLeavesLabelAndRootAlone) {
    Fun::InitElementStyle("Form", Write("style.configure(.TLabel,foreground=#112233)\n"
                                        "style.configure(.TEntry,background=#abcdef)\n"));
    EXPECT_EQ(Option(".f", "-background"), "#000000");
    // Without a background the whole label style is passed over, its foreground included, while
    // the entry's style still applies.
    EXPECT_EQ(Option(".f.l", "-foreground"), "#000000");
    EXPECT_EQ(Option(".f.e", "-background"), "#abcdef");
}

TEST_F(StyleApplication, AFormWithoutRootStylesEverythingButItsLabels) {
    // Only the registration goes; the toplevel itself stays, and so do its children.
    Fun::G_UIElementArray["Form"].erase("root");
    Fun::InitElementStyle("Form", Write("style.configure(.TLabel,background=#efefef)\n"
                                        "style.configure(.TEntry,background=#abcdef)\n"));
    EXPECT_NE(Option(".f.l", "-background"), "#efefef");
    EXPECT_EQ(Option(".f.e", "-background"), "#abcdef");
}

TEST_F(StyleApplication, MissingFilesUnknownFormsAndDestroyedWidgets) {
    EXPECT_NO_THROW(Fun::InitElementStyle("Form", dir_ + "/none"));
    EXPECT_EQ(Option(".f", "-background"), "#000000");

    std::string stem = Write("style.configure(.TEntry,background=#abcdef)\n");
    EXPECT_NO_THROW(Fun::InitElementStyle("Nobody", stem));
    // The button is destroyed but stays registered, so the form now holds a path that names no
    // widget.
    tk::Call({"destroy", ".f.b"});
    EXPECT_NO_THROW(Fun::InitElementStyle("Form", stem));
    EXPECT_EQ(Option(".f.e", "-background"), "#abcdef");

    // The reader's errors reach the caller first, known form or not.
    std::string bad = Write("style.configure(.TEntry,font=(x,1)\n", "Bad");
    EXPECT_THROW(Fun::InitElementStyle("Nobody", bad), Fun::Error);
    EXPECT_THROW(Fun::InitElementStyle("Form", bad), Fun::Error);
}

// A style file is data: an option that takes a script never reaches a widget, the reader says so
// with the file and the line, and the rest of the line applies.
TEST_F(StyleApplication, AStyleFileCarriesNoCode) {
    const std::string made = dir_ + "/made";
    tk::Call({"set", "::ran", "0"});
    // If the options were applied, the button's command would create the file and the entry's
    // scripts would set ::ran to 1, 2 or 3.
    const std::string stem = Write("style = Style()\n"
                                   "style.configure(.TButton,command=\"exec touch " + made +
                                   "\",foreground=#123456,activeforeground=#654321)\n"
                                   "style.configure(.TEntry,validate=all,validatecommand=set ::ran 1,vcmd=set ::ran 2,"
                                   "xscrollcommand=set ::ran 3,background=#abcdef)\n");
    testing::internal::CaptureStderr();
    Fun::InitElementStyle("Form", stem);
    const std::string notes = testing::internal::GetCapturedStderr();

    EXPECT_EQ(Option(".f.b", "-command"), "");
    EXPECT_EQ(Option(".f.b", "-foreground"), "#123456");
    EXPECT_EQ(Option(".f.b", "-activeforeground"), "#654321");
    // These calls set off what the refused options would have hooked: invoke runs a button's
    // command, an insertion triggers validation, and a view change calls the scroll command. The
    // update lets delayed callbacks run before the checks.
    tk::Call({".f.b", "invoke"});
    tk::Call({".f.e", "insert", "end", "typed"});
    tk::Call({".f.e", "xview", "moveto", "0.5"});
    tk::Update();
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(tk::Call({"set", "::ran"}).str(), "0");
    // In Tk vcmd is a synonym of validatecommand, so this one query covers both spellings.
    EXPECT_EQ(Option(".f.e", "-validatecommand"), "");
    EXPECT_EQ(Option(".f.e", "-background"), "#abcdef");

    const std::string file = FileOf(stem);
    for (const std::string& note : {file + ":2: note: option \"command\" takes a script",
                                    file + ":3: note: option \"validatecommand\" takes a script",
                                    file + ":3: note: option \"vcmd\"", file + ":3: note: option \"xscrollcommand\""}) {
        EXPECT_NE(notes.find(note), std::string::npos) << note << "\nin:\n" << notes;
    }
}

TEST_F(StyleApplication, TclSpecialTextsReachTheToolkitAsData) {
    tk::Call({"set", "::pwned", "0"});
    // In the file the bare text ends in a backslash right before the closing parenthesis, and the
    // backslash does not escape it. The quoted text holds a backslash and an n as two characters,
    // which must not become a line break.
    Fun::InitElementStyle("Form", Write("style.configure(.TLabel,background=#efefef,text=[set ::pwned 1] $x {y} \\)\n"
                                        "style.configure(.TButton,text=\"a;b\\nc\")\n"));
    EXPECT_EQ(Option(".f.l", "-text"), "[set ::pwned 1] $x {y} \\");
    EXPECT_EQ(Option(".f.b", "-text"), "a;b\\nc");
    EXPECT_EQ(tk::Call({"set", "::pwned"}).str(), "0");

    using namespace std::string_literals;
    // The s suffix keeps the literal's full length; as a plain C string it would end at the zero
    // byte.
    Fun::InitElementStyle("Form", Write("style.configure(.TLabel,background=#efefef,text=nul\0inside)\n"s));
    EXPECT_EQ(Option(".f.l", "-text"), "nul\0inside"s);
}

}  // namespace
