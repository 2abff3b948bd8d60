// The style file's line rules: what each line yields, from the name and the font to the options,
// and the malformed fonts that stop the reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fun/style_line.h"

using namespace std::string_literals;
using Fun::ParseStyleLine;
using Fun::StyleFontSpec;

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// Feeds single lines of a style file to ParseStyleLine and compares the outcome with a table.
// There are three outcomes: a line that configures a style gives its name, an optional font, its
// options and the options refused. Another line gives nothing, and a malformed font throws
// StyleLineError. The first test covers the first two outcomes and the second test the third, so a
// new rule for lines usually means a new row in one of the tables.
struct Expected {
    // Double quotes are dropped, but blanks outside them stay part of the name: a quoted .TEntry
    // with two blanks before it and one after keeps all three. Single quotes are kept as well.
    std::string name;
    // Empty when the line sets no font. Otherwise it holds the first three pieces, trimmed and
    // unquoted; a fourth is ignored, so (Consolas,13,bold,italic) equals kConsolas.
    std::optional<StyleFontSpec> font;
    // Settings are split at each comma, even inside quotes, and then at the first "=". Pieces
    // without "=" or beginning with it yield nothing, and a repeated key keeps its first place but
    // takes the last value: a=1,plain,=x,b=2,a=3 gives a=3 and b=2.
    Options options;
    std::vector<std::string> refused = {};  // options that take a script
};

// One row of the table; its description goes into the trace, so a failure names the rule that
// broke.
struct Case {
    const char* what;
    std::string line;
    std::optional<Expected> expected;  // nothing: the line configures no style
};

// Copies the options into a plain list of pairs, so that the comparison covers their order as well
// as their content.
Options OptionsOf(const Fun::StyleLine& line) {
    Options out;
    for (const auto& [key, value] : line.options) out.emplace_back(key, value);
    return out;
}

const StyleFontSpec kConsolas{"Consolas", 13, "bold"};

TEST(StyleLine, WhatEachLineYields) {
    // Where the settings end depends on the font. After a font, the last character of the line is
    // dropped whatever it is, so a line without its closing parenthesis turns foreground=red into
    // "re". Without a font the settings end at their first ")", so text=a)b,foreground=red) gives
    // just text=a. With settings before the font, a ")" in a value is kept, and the font ends at
    // the first ")" after "font=(". The row with a NUL byte uses an s literal, because a plain one
    // would end at the NUL.
    const std::vector<Case> cases = {
        {"font and background, font first",
         "style.configure(.TLabel,background=#efefef,font=(Consolas,13,bold))",
         Expected{".TLabel", kConsolas, {{"background", "#efefef"}}}},
        {"everything in double quotes gives the same",
         R"(style.configure(".TLabel",background="#efefef",font=("Consolas",13,"bold")))",
         Expected{".TLabel", kConsolas, {{"background", "#efefef"}}}},
        {"font first, then one setting: only the line's last character is lost",
         "style.configure(.TButton,font=(Arial,10,normal),foreground=red)",
         Expected{".TButton", StyleFontSpec{"Arial", 10, "normal"}, {{"foreground", "red"}}}},
        {"font first, a setting and no closing parenthesis of the call: the setting's last letter goes",
         "style.configure(.TButton,font=(Arial,10,normal),foreground=red",
         Expected{".TButton", StyleFontSpec{"Arial", 10, "normal"}, {{"foreground", "re"}}}},
        {"only the quoted name and the closing parenthesis", R"(style.configure(".TFrame"))",
         Expected{".TFrame", std::nullopt, {}}},
        {"name without quotes and no comma", "style.configure(.TFrame)", Expected{".TFrame", std::nullopt, {}}},
        {"no comma and no parenthesis: the whole rest is the name", "style.configure(.TFrame",
         Expected{".TFrame", std::nullopt, {}}},
        {"no comma: the settings after the first ) count up to the next )",
         "style.configure(.TFrame)x=1)", Expected{".TFrame", std::nullopt, {{"x", "1"}}}},
        {"white space before the quoted name is kept, keys and values are trimmed",
         R"(style.configure(  ".TEntry" , padding = 4 ,  relief =  flat ))",
         Expected{"  .TEntry ", std::nullopt, {{"padding", "4"}, {"relief", "flat"}}}},
        {"single quotes stay", "style.configure('.TLabel',background=red)",
         Expected{"'.TLabel'", std::nullopt, {{"background", "red"}}}},
        {"a quoted value with a comma is cut at the comma",
         R"(style.configure(.TLabel,text="a,b",foreground=blue))",
         Expected{".TLabel", std::nullopt, {{"text", "a"}, {"foreground", "blue"}}}},
        {"the piece after a value's comma counts when it has its own =",
         R"(style.configure(.TLabel,text="a,b=c",foreground=blue))",
         Expected{".TLabel", std::nullopt, {{"text", "a"}, {"b", "c"}, {"foreground", "blue"}}}},
        {"a ) in a setting before the font: the value keeps it, the font ends at the first ) after font=(",
         "style.configure(.TLabel,text=a)b,font=(Consolas,13,bold))",
         Expected{".TLabel", kConsolas, {{"text", "a)b"}}}},
        {"without a font the settings end at their first )", "style.configure(.TLabel,text=a)b,foreground=red)",
         Expected{".TLabel", std::nullopt, {{"text", "a"}}}},
        {"a fourth font piece is ignored", "style.configure(.TLabel,font=(Consolas,13,bold,italic))",
         Expected{".TLabel", kConsolas, {}}},
        {"font pieces are trimmed and unquoted, the size may carry a sign",
         R"(style.configure(.TLabel,font=( "DejaVu Sans" , -12 , normal )))",
         Expected{".TLabel", StyleFontSpec{"DejaVu Sans", -12, "normal"}, {}}},
        {"a plus sign is allowed", "style.configure(.TLabel,font=(Mono,+9,normal))",
         Expected{".TLabel", StyleFontSpec{"Mono", 9, "normal"}, {}}},
        {"pieces without =, or beginning with =, are ignored; a later key replaces in its first place",
         "style.configure(.TLabel,a=1,plain,=x,b=2,a=3)",
         Expected{".TLabel", std::nullopt, {{"a", "3"}, {"b", "2"}}}},
        {"a piece of blanks before = counts, with an empty key", "style.configure(.TLabel, =x)",
         Expected{".TLabel", std::nullopt, {{"", "x"}}}},
        {"the value runs from the first =", "style.configure(.TLabel,image=a=b)",
         Expected{".TLabel", std::nullopt, {{"image", "a=b"}}}},
        {"white space around the line is removed first",
         "\t  style.configure(.TLabel,background=red)  \t",
         Expected{".TLabel", std::nullopt, {{"background", "red"}}}},
        {"the call may stand anywhere in the line", "x = 1; style.configure(.TLabel,background=red)",
         Expected{".TLabel", std::nullopt, {{"background", "red"}}}},
        {"Tcl-special characters and NUL are kept as they are",
         "style.configure(.T[exec x],background=$y {z}\\,b=\0c)"s,
         Expected{".T[exec x]", std::nullopt, {{"background", "$y {z}\\"}, {"b", std::string("\0c", 2)}}}},
        {"options that take a script are refused, in their order; the others stand",
         R"(style.configure(.TButton,command="exec touch X",foreground=red,validatecommand=v,vcmd=w,Xscrollcommand=y,invcmd=z))",
         Expected{".TButton", std::nullopt, {{"foreground", "red"}}, {"command", "validatecommand", "vcmd", "Xscrollcommand", "invcmd"}}},
        {"a script option after the font, and a quoted one",
         R"(style.configure(.TCombobox,font=(Arial,10,normal),"postcommand"=p,commander=1))",
         Expected{".TCombobox", StyleFontSpec{"Arial", 10, "normal"}, {{"commander", "1"}}, {"postcommand"}}},
        {"a blank line", "   \t ", std::nullopt},
        {"an empty line", "", std::nullopt},
        {"the style object's creation", "style = Style()", std::nullopt},
        {"a configure call after the creation statement on its line is skipped with it",
         "style = Style(); style.configure(.TLabel,background=red)", std::nullopt},
        {"style.map lines are ignored", "style.map(.TButton,foreground=[(pressed,red)])", std::nullopt},
        {"any other line", "# style.configure is mentioned but not called", std::nullopt},
        {"the call's name is case-sensitive", "Style.Configure(.TLabel,background=red)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Fun::StyleLine> got = ParseStyleLine(c.line);
        // Ends the test when one side has a result and the other has none, since the lines below
        // read through both.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        // Both sides are empty here, as for a blank line or a style.map line, so there is nothing
        // further to compare.
        if (!got) continue;
        EXPECT_EQ(got->name, c.expected->name);
        // Two optionals are equal when both are empty or both hold the same font, so a missing
        // font is checked too.
        EXPECT_EQ(got->font, c.expected->font);
        EXPECT_EQ(OptionsOf(*got), c.expected->options);
        // Refused options are listed as written and in line order, and must not appear among the
        // options. The name has to match and not merely begin alike: "command" and
        // "Xscrollcommand" are refused, while "commander" stands.
        EXPECT_EQ(got->refused, c.expected->refused);
    }
}

// A line that clearly sets a font but sets it wrongly must not pass as a line without a style, so
// the parser throws instead of returning nothing.
TEST(StyleLine, MalformedFontsAreErrors) {
    struct Bad {
        const char* line;
        // A part of the expected message, not the whole of it.
        const char* message;
    };
    // The size has to be a whole number in full: "13.5" is not rounded, "1 3" is not joined, and
    // an empty piece or a lone sign is no number. 99999999999 consists of digits alone and is
    // still refused, so the range counts as well.
    for (const Bad& c : {
             Bad{"style.configure(.TLabel,font=(Consolas,13,bold", "no closing parenthesis"},
             Bad{"style.configure(.TLabel,font=(Consolas,13))", "fewer than three pieces"},
             Bad{"style.configure(.TLabel,font=())", "fewer than three pieces"},
             Bad{"style.configure(.TLabel,font=(Consolas,13.5,bold))", "\"13.5\" is not a whole number"},
             Bad{"style.configure(.TLabel,font=(Consolas,,bold))", "\"\" is not a whole number"},
             Bad{"style.configure(.TLabel,font=(Consolas,1 3,bold))", "\"1 3\" is not a whole number"},
             Bad{"style.configure(.TLabel,font=(Consolas,-,bold))", "\"-\" is not a whole number"},
             Bad{"style.configure(.TLabel,font=(Consolas,99999999999,bold))", "is not a whole number"},
         }) {
        SCOPED_TRACE(c.line);
        try {
            ParseStyleLine(c.line);
            // Reached only when nothing was thrown. It records the failure and lets the loop go on
            // to the next line.
            ADD_FAILURE() << "no error";
        } catch (const Fun::StyleLineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
