// The element registry against a live toolkit: order, replacement, lookups that find nothing,
// variables, user data and text access by element name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "fun/fun.h"
#include "tests/support/gui_env.h"
#include "fun/tk/interp.h"

using Fun::Value;

namespace {

// Exercises the tables that Fun keeps by form and element name: the registered elements, their
// toolkit variables and their user data. Text access ties them together: SetText and GetText go to
// the variable of that name if there is one and otherwise to the registered widget, and user data
// marked as mapped is written to the element's text. The tests reuse the form name F and widget
// paths such as .l, so they depend on the reset in SetUp. Some read the tables directly, to see
// what a call stored and not just what a getter returns.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ResetToolkitState(); }

    // The kind is itself the toolkit command that creates the widget. Nothing places the widget,
    // so it exists and can be read but does not appear on the screen.
    tk::Obj Make(const char* kind, const char* path) {
        tk::Call({kind, path});
        return tk::Obj(path);
    }

    // Uses at, which throws for an unknown form; an indexed lookup could add an empty one and
    // change what is being tested.
    std::vector<std::string> ElementOrder(const std::string& form) {
        std::vector<std::string> names;
        for (const auto& entry : Fun::G_UIElementArray.at(form)) names.push_back(entry.first);
        return names;
    }
};

// Registering b again changes its value from 1 to 4 but leaves it in front of a and c. Plain
// numbers do here, as the registry accepts values that are not widgets.
TEST_F(Registry, KeepsInsertionOrderAndReplacementKeepsItsPlace) {
    Fun::Register("F", "b", 1);
    Fun::Register("F", "a", 2);
    Fun::Register("F", "c", 3);
    Fun::Register("F", "b", 4);
    EXPECT_EQ(ElementOrder("F"), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(Fun::GetElement("F", "b"), Value(4));
}

// Fills all three tables first, so that a miss is not simply due to an empty registry. The two
// cases miss at different levels: a form that does not exist, and an unknown element in a form
// that does. Getters answer with none or an empty text, and setters do nothing.
TEST_F(Registry, LookupsThatFindNothing) {
    Fun::Register("F", "Label_1", Make("label", ".l"));
    Fun::AddTKVariable("F", "Entry_1");
    Fun::AddUserData("F", "Label_1", "n", "int", "5", 0);
    struct Case {
        const char* form;
        const char* element;
    };
    for (const Case& c : {Case{"Nobody", "Label_1"}, Case{"F", "Missing_1"}}) {
        SCOPED_TRACE(std::string(c.form) + "/" + c.element);
        EXPECT_TRUE(Fun::GetElement(c.form, c.element).isNone());
        EXPECT_TRUE(Fun::GetTKVariable(c.form, c.element).isNone());
        EXPECT_TRUE(Fun::GetUserData(c.form, c.element, "n").isNone());
        EXPECT_EQ(Fun::GetText(c.form, c.element), Value(""));
        EXPECT_NO_THROW(Fun::SetTKVariable(c.form, c.element, "x"));
        EXPECT_NO_THROW(Fun::SetUserData(c.form, c.element, "n", "x"));
        EXPECT_NO_THROW(Fun::SetText(c.form, c.element, "x"));
        EXPECT_NO_THROW(Fun::InitElementData(c.form));
    }
    // Nothing above created an entry.
    EXPECT_EQ(Fun::G_UIElementArray.count("Nobody"), 0u);
    EXPECT_EQ(Fun::G_UIElementUserDataArray.count("Nobody"), 0u);
    EXPECT_EQ(Fun::G_UIElementUserDataArray.at("F").count("Missing_1"), 0u);
    EXPECT_TRUE(Fun::GetUserData("F", "Label_1", "other").isNone());
    // InitElementData has run for F in the loop, but the entry with 5 is not mapped to text, so
    // the label is still empty.
    EXPECT_EQ(Fun::GetText("F", "Label_1"), Value(""));
}

// The kind is found by searching the lower-cased name, not just its start, as Form_Checkbutton_3
// shows. Combo boxes and groups begin at 0, check buttons at false and other names with an empty
// text.
TEST_F(Registry, VariableKindsFollowTheLowerCasedName) {
    struct Case {
        const char* name;
        Value initial;
    };
    const Case cases[] = {
        {"ComboBox_1", 0},   {"Group_2", 0},        {"CheckButton_3", false},      {"COMBOBOX_4", 0},
        {"Entry_5", ""},     {"Label_6", ""},       {"Form_Checkbutton_3", false}, {"checkbutton_3", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Fun::GetTKVariable("F", c.name), Value()) << c.name;
    for (const Case& c : cases) {
        Fun::AddTKVariable("F", c.name);
        EXPECT_EQ(Fun::GetTKVariable("F", c.name), c.initial) << c.name;
    }
}

// A falsy default is dropped in favour of the kind's initial value, so Entry_1 with 0 reads as an
// empty text and not as "0". The text "0" is not empty and therefore counts as truthy. A default
// that is applied reads back in the variable's kind: 2.5 in an entry becomes "2.5".
TEST_F(Registry, DefaultIsAppliedOnlyWhenTruthy) {
    struct Case {
        const char* name;
        Value defaultValue;
        Value expected;
    };
    const Case cases[] = {
        {"Entry_1", 0, ""},        {"Entry_2", "", ""},          {"Entry_3", false, ""},
        {"Entry_4", Value(), ""},  {"Entry_5", 0.0, ""},         {"Entry_6", "0", "0"},
        {"Entry_7", "abc", "abc"}, {"Group_1", 3, 3},            {"CheckButton_1", true, true},
        {"Entry_8", 2.5, "2.5"},
    };
    for (const Case& c : cases) {
        Fun::AddTKVariable("F", c.name, c.defaultValue);
        EXPECT_EQ(Fun::GetTKVariable("F", c.name), c.expected) << c.name;
    }
}

TEST_F(Registry, AddingAVariableAgainReplacesItAndDetachesTheOldWidget) {
    tk::Obj entry = Make("entry", ".e");
    auto first = Fun::AddTKVariable("F", "Entry_1", "old");
    // The widget is tied to the variable by name. The second variable gets a new name, so the
    // entry keeps following the first one until it is configured again.
    tk::Call({entry, "configure", "-textvariable", first->name()});
    Fun::Register("F", "Entry_1", entry);
    auto second = Fun::AddTKVariable("F", "Entry_1");
    EXPECT_NE(first->name(), second->name());
    EXPECT_EQ(Fun::GetText("F", "Entry_1"), Value(""));
    Fun::SetText("F", "Entry_1", "new");
    // The new text went to the second variable alone, and the entry still shows the old one.
    EXPECT_EQ(tk::Call({entry, "get"}).str(), "old");
    EXPECT_EQ(second->get().str(), "new");
}

TEST_F(Registry, SetAndGetVariableInItsKind) {
    Fun::AddTKVariable("F", "Group_1");
    Fun::SetTKVariable("F", "Group_1", 42);
    EXPECT_EQ(Fun::GetTKVariable("F", "Group_1"), Value(42));
    Fun::AddTKVariable("F", "CheckButton_1");
    Fun::SetTKVariable("F", "CheckButton_1", true);
    EXPECT_EQ(Fun::GetText("F", "CheckButton_1"), Value(true));
    // Text forms reach integer and boolean variables too and read back in their kind.
    Fun::SetText("F", "Group_1", 7);
    EXPECT_EQ(Fun::GetText("F", "Group_1"), Value(7));
    Fun::SetText("F", "CheckButton_1", false);
    EXPECT_EQ(Fun::GetText("F", "CheckButton_1"), Value(false));
    // A text that is no number cannot be read back as one: the toolkit's error reaches the caller.
    Fun::SetTKVariable("F", "Group_1", "abc");
    EXPECT_THROW(Fun::GetTKVariable("F", "Group_1"), tk::Error);
}

// Adding a name twice keeps both entries, and both reading and writing by name stop at the first.
// InitElementData goes through the entries in order, so the last mapped one is left on the label
// although GetUserData returns the first.
TEST_F(Registry, UserDataFirstEntryOfANameWins) {
    tk::Obj label = Make("label", ".l");
    Fun::Register("F", "Label_1", label);
    Fun::AddUserData("F", "Label_1", "v", "", "first", 1);
    Fun::AddUserData("F", "Label_1", "v", "", "second", 1);
    EXPECT_EQ(Fun::GetUserData("F", "Label_1", "v"), Value("first"));

    Fun::InitElementData("F");
    EXPECT_EQ(Fun::GetText("F", "Label_1"), Value("second"));  // the last mapped entry stays shown

    Fun::SetUserData("F", "Label_1", "v", "changed");
    const auto& entries = Fun::G_UIElementUserDataArray.at("F").at("Label_1");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].datavalue, Value("changed"));
    EXPECT_EQ(entries[1].datavalue, Value("second"));
    EXPECT_EQ(Fun::GetText("F", "Label_1"), Value("changed"));

    // An unknown name changes nothing and adds no entry, so the reference taken above still sees
    // two.
    Fun::SetUserData("F", "Label_1", "nobody", "x");
    EXPECT_EQ(entries.size(), 2u);
}

// An entry is mapped when its flag equals the number 1, which true and 1.0 do. Other truthy values
// such as 2 or the text "1" do not count.
TEST_F(Registry, SetUserDataMirrorsOnlyMappedEntries) {
    tk::Obj label = Make("label", ".l");
    Fun::Register("F", "Label_1", label);
    tk::Call({label, "configure", "-text", "before"});
    struct Case {
        Value isMapToText;
        bool mirrored;
    };
    for (const Case& c : {Case{0, false}, Case{false, false}, Case{"1", false}, Case{2, false}, Case{1, true},
                          Case{true, true}, Case{1.0, true}}) {
        // Without this the entry from the previous round would still be the first of its name, and
        // SetUserData would follow its flag and not the new one.
        Fun::G_UIElementUserDataArray.clear();
        tk::Call({label, "configure", "-text", "before"});
        Fun::AddUserData("F", "Label_1", "n", "int", 1, c.isMapToText);
        Fun::SetUserData("F", "Label_1", "n", 2.0);
        // The label receives the value as it was given, "2.0", while reading the same entry
        // converts it by its type to the integer 2.
        EXPECT_EQ(Fun::GetText("F", "Label_1"), Value(c.mirrored ? "2.0" : "before")) << Fun::ToText(c.isMapToText);
        EXPECT_EQ(Fun::GetUserData("F", "Label_1", "n"), Value(2));
    }
}

// Conversion happens on reading, and the stored value stays as it was. Type names are
// case-sensitive: "Int" and "FLOAT" return the stored text unchanged. For "int", a number is cut
// (7.9 gives 7) and spaces around a text are ignored.
TEST_F(Registry, GetUserDataConvertsByType) {
    struct Case {
        const char* type;
        Value stored;
        Value expected;
    };
    const Case cases[] = {
        {"int", "12", 12},      {"int", " 12 ", 12}, {"int", 7.9, 7},     {"float", "2.5", 2.5},
        {"float", 5, 5.0},      {"Int", "12", "12"}, {"FLOAT", "2.5", "2.5"}, {"text", 7.9, 7.9},
        {"", Value(), Value()},
    };
    for (const Case& c : cases) {
        Fun::G_UIElementUserDataArray.clear();
        Fun::AddUserData("F", "Entry_1", "d", c.type, c.stored, 0);
        EXPECT_EQ(Fun::GetUserData("F", "Entry_1", "d"), c.expected) << c.type << " " << Fun::ToText(c.stored);
        EXPECT_EQ(Fun::G_UIElementUserDataArray.at("F").at("Entry_1")[0].datavalue, c.stored);
    }
    // The text "12.5" is refused although the number 7.9 is cut to 7: a text has to be a whole
    // number itself. Storing it succeeds, and the error comes at the read.
    Fun::AddUserData("F", "Entry_2", "d", "int", "12.5", 0);
    EXPECT_THROW(Fun::GetUserData("F", "Entry_2", "d"), Fun::Error);
    Fun::AddUserData("F", "Entry_3", "d", "float", "abc", 0);
    EXPECT_THROW(Fun::GetUserData("F", "Entry_3", "d"), Fun::Error);
}

// The element's name selects the way its text is read and written, and "Text" may stand anywhere
// in it, as in MyText_2. A text widget ends its content with a newline of its own, so "abc" reads
// back as "abc\n".
TEST_F(Registry, TextByElementKind) {
    Fun::Register("F", "Text_1", Make("text", ".t"));
    Fun::Register("F", "MyText_2", Make("text", ".t2"));
    Fun::Register("F", "Spinbox_1", Make("spinbox", ".s"));
    Fun::Register("F", "Label_1", Make("label", ".l"));
    Fun::Register("F", "Button_1", Make("button", ".b"));

    Fun::SetText("F", "Text_1", "abc");
    EXPECT_EQ(Fun::GetText("F", "Text_1"), Value("abc\n"));
    Fun::SetText("F", "Text_1", "xyz");  // replaces, does not append
    EXPECT_EQ(Fun::GetText("F", "Text_1"), Value("xyz\n"));
    Fun::SetText("F", "MyText_2", 5);
    EXPECT_EQ(Fun::GetText("F", "MyText_2"), Value("5\n"));

    tk::Call({".s", "insert", 0, "17"});
    EXPECT_EQ(Fun::GetText("F", "Spinbox_1"), Value("17"));

    Fun::SetText("F", "Label_1", 2.0);
    EXPECT_EQ(Fun::GetText("F", "Label_1"), Value("2.0"));
    Fun::SetText("F", "Button_1", 5);
    EXPECT_EQ(tk::Call({".b", "cget", "-text"}).str(), "5");
}

// The label is not linked to the variable, so the two can hold different texts. SetText changes
// just the variable, and the label on the screen keeps "widget".
TEST_F(Registry, AVariableComesBeforeTheWidget) {
    tk::Obj label = Make("label", ".l");
    tk::Call({label, "configure", "-text", "widget"});
    Fun::Register("F", "Label_1", label);
    Fun::AddTKVariable("F", "Label_1");
    Fun::SetText("F", "Label_1", "variable");
    EXPECT_EQ(tk::Call({label, "cget", "-text"}).str(), "widget");
    EXPECT_EQ(Fun::GetText("F", "Label_1"), Value("variable"));
}

TEST_F(Registry, TextOnElementsWithoutTextFails) {
    Fun::Register("F", "root", tk::Obj("."));
    Fun::Register("F", "Form_1", Make("canvas", ".c"));
    // A form reference is a registered value but not a widget, so text access fails with
    // Fun::Error. The root window and the canvas are real widgets without a text option, and there
    // the toolkit itself raises the error.
    Fun::Register("F", "UIClass", Fun::FormRef{this, "Form"});
    for (const char* name : {"root", "Form_1"}) {
        EXPECT_THROW(Fun::SetText("F", name, "x"), tk::Error) << name;
        EXPECT_THROW(Fun::GetText("F", name), tk::Error) << name;
    }
    EXPECT_THROW(Fun::SetText("F", "UIClass", "x"), Fun::Error);
    EXPECT_THROW(Fun::GetText("F", "UIClass"), Fun::Error);
}

// Sends the same texts along three routes: Label_1 through the widget's option, Entry_1 through a
// variable, and Text_1 through the content of a text widget.
TEST_F(Registry, TextsWithScriptCharactersAreShownLiterally) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("registry-meta-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string previous = tk::Call({"pwd"}).str();
    // If the bracketed command were ever run, it would create its file x in this private
    // directory, where the check at the end looks for it.
    tk::Call({"cd", dir.string()});
    Fun::Register("F", "Text_1", Make("text", ".t"));
    Fun::Register("F", "Label_1", Make("label", ".l"));
    Fun::AddTKVariable("F", "Entry_1");
    // With x defined, a substituted $x would turn into "expanded" and be seen in the comparison.
    tk::Call({"set", "x", "expanded"});
    const std::string texts[] = {"[exec touch x]", "$x", "{", "}", "\\", "\"", "a {b [c] $d} \\n", "tab\there"};
    for (const std::string& text : texts) {
        for (const char* name : {"Label_1", "Entry_1"}) {
            Fun::SetText("F", name, text);
            EXPECT_EQ(Fun::GetText("F", name), Value(text)) << name << " " << text;
        }
        Fun::SetText("F", "Text_1", text);
        EXPECT_EQ(Fun::GetText("F", "Text_1"), Value(text + "\n")) << text;
    }
    EXPECT_FALSE(fs::exists(dir / "x"));
    // The working directory belongs to the whole process, so it is restored for later tests, and
    // before the directory is removed.
    tk::Call({"cd", previous});
    fs::remove_all(dir);
}

}  // namespace
