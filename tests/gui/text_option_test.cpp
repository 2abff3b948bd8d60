// Text access on entry-like widgets without a variable: "-text" is taken by its exact name, never as
// the toolkit's abbreviation of "-textvariable".
#include <gtest/gtest.h>

#include "fun/fun.h"
#include "tests/support/gui_env.h"
#include "fun/tk/interp.h"

using Fun::Value;

namespace {

// Tk accepts a unique abbreviation of an option name, and these widgets have -textvariable but no
// -text. Each round types into one kind of widget, registers it and expects both SetText and
// GetText to throw, with the widget left unlinked and its content unchanged.
TEST(TextOption, EntryLikeWidgetsWithoutAVariableFailAndLinkNothing) {
    testsupport::ResetToolkitState();
    struct Case {
        const char* kind;
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"entry", ".e", "Entry_1"},
        {"ttk::entry", ".te", "Entry_2"},
        {"spinbox", ".s", "Entry_3"},
        {"ttk::combobox", ".cb", "ComboBox_1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        tk::Call({c.kind, c.path});
        tk::Call({c.path, "insert", 0, "typed"});
        Fun::Register("F", c.name, Fun::Widget(c.path));
        // Had SetText linked the widget to this variable, its content would have become "unrelated
        // data" instead of "typed".
        tk::Call({"set", "::userText", "unrelated data"});

        EXPECT_THROW(Fun::SetText("F", c.name, "userText"), tk::Error);
        EXPECT_EQ(tk::Call({c.path, "cget", "-textvariable"}).str(), "");
        EXPECT_EQ(tk::Call({c.path, "get"}).str(), "typed");
        EXPECT_THROW(Fun::GetText("F", c.name), tk::Error);
        // Nor may a variable named after the widget's content come into being.
        EXPECT_FALSE(tk::Call({"info", "exists", "::typed"}).toBool());
    }
}

TEST(TextOption, WidgetsWithATextOptionStillTakeIt) {
    testsupport::ResetToolkitState();
    int number = 0;
    for (const char* kind : {"label", "button", "ttk::label", "ttk::button", "checkbutton", "labelframe"}) {
        tk::Obj widget(".w" + std::to_string(++number));
        tk::Call({kind, widget});
        // The same element name is registered again for each kind, so the calls below must reach
        // the newest widget.
        Fun::Register("F", "Label_1", widget);
        Fun::SetText("F", "Label_1", "shown");
        EXPECT_EQ(Fun::GetText("F", "Label_1"), Value("shown")) << kind;
        EXPECT_EQ(tk::Call({widget, "cget", "-text"}).str(), "shown") << kind;
    }
}

}  // namespace
