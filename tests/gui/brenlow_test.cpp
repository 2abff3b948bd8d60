// The firmware form built in this process: registration order, layout and what a second
// construction keeps.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/Brenlow.h"
#include "app/program.h"
#include "fun/fun.h"
#include "tests/support/fake_tool.h"
#include "tests/support/gui_env.h"
#include "fun/tk/interp.h"

using Fun::Value;

namespace {

// Builds the firmware form against a live Tk interpreter and checks what it leaves in the
// process-wide element, user data and variable tables and in the widgets themselves. The fixture
// resets the toolkit and points the program at a fake tool before any form exists, because
// constructing a form already runs the start-up check with that tool. The tests then construct
// forms on the root window or another toplevel and read the results back through the helpers,
// which look widgets up by element name.
class BrenlowForm : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ResetToolkitState();
        // A tool that answers, so that the start-up check shows no warning box.
        tool.writeTool("Firmware Revision : 56240b31\n");
        // Has to precede the form's construction, which runs the tool.
        app::SetProgramDirectory(tool.directory());
        // The lock and the record of the last flash in the test's own place, never the machine's.
        setenv("BRENLOW_LOCK_DIR", tool.directory().c_str(), 1);
    }

    // Outlives the forms, which are locals of the test bodies; a test may rewrite the tool's
    // answer before constructing one.
    testsupport::FakeToolDirectory tool;

    // Keeps the table's own order, so comparisons cover sequence as well as content. The form must
    // already have an entry.
    std::vector<std::string> Registered() {
        std::vector<std::string> names;
        for (const auto& entry : Fun::G_UIElementArray.at("Brenlow")) names.push_back(entry.first);
        return names;
    }
    std::string Option(const std::string& element, const char* option) {
        return tk::Call({Fun::WidgetOf(Fun::GetElement("Brenlow", element), element), "cget", option}).str();
    }
    // Joins x, y, width and height with a space after each value, so expected texts end in a
    // space: "0 0 476 406 ".
    std::string PlaceInfo(const std::string& element) {
        tk::Obj widget = Fun::WidgetOf(Fun::GetElement("Brenlow", element), element);
        std::string out;
        for (const char* key : {"-x", "-y", "-width", "-height"}) {
            out += tk::Call({"dict", "get", tk::Call({"place", "info", widget}), key}).str() + " ";
        }
        return out;
    }
};

TEST_F(BrenlowForm, RegistersItsElementsInOrderWhateverWasThereBefore) {
    // Leftovers planted before construction: the element and the user data must vanish, while the
    // variable must survive.
    Fun::Register("Brenlow", "Stale_9", 1);
    Fun::AddUserData("Brenlow", "Label_7", "text", "", "stale", 1);
    auto variable = Fun::AddTKVariable("Brenlow", "Entry_1", "kept");

    Brenlow form(tk::Obj("."));
    EXPECT_EQ(Registered(), (std::vector<std::string>{"UIClass", "root", "Form_1", "Button_4", "Label_7"}));
    EXPECT_EQ(Fun::GetElement("Brenlow", "UIClass"), Value(Fun::FormRef{&form, "Brenlow"}));
    EXPECT_EQ(Fun::GetElement("Brenlow", "root"), Value(tk::Obj(".")));
    EXPECT_TRUE(Fun::G_UIElementUserDataArray.at("Brenlow").empty());
    EXPECT_EQ(Fun::GetText("Brenlow", "Label_7"),  // the stale entry was not applied
              Value("FW Revision : 56240b31\n\nThis is latest Version,\nNo Need Upgrade"));
    EXPECT_EQ(Fun::GetTKVariable("Brenlow", "Entry_1"), Value("kept"));

    // A second construction keeps the variables and registers its own new widgets.
    Brenlow second(tk::Obj("."), false);
    EXPECT_EQ(Registered(), (std::vector<std::string>{"UIClass", "root", "Form_1", "Button_4", "Label_7"}));
    EXPECT_EQ(Fun::GetTKVariable("Brenlow", "Entry_1"), Value("kept"));
    // Compares the stored variable with the one first returned, where the line above compares only
    // its value.
    EXPECT_EQ(Fun::G_UIElementVariableArray.at("Brenlow").at("Entry_1"), variable);
    // Both forms are still alive here; the entry refers to the one constructed last.
    EXPECT_EQ(Fun::GetElement("Brenlow", "UIClass"), Value(Fun::FormRef{&second, "Brenlow"}));
}

TEST_F(BrenlowForm, WidgetsHaveTheirTextsPlacesColoursAndFonts) {
    // The start-up check takes a moment; meanwhile the window shows the texts it was created with,
    // and the button cannot be pressed until the check has decided.
    tool.writeTool("Firmware Revision : 56240b31\n", "", 0, 1.0);
    std::string labelDuringCheck, buttonDuringCheck, stateDuringCheck;
    // Captures locals by reference and is called by name from a timer, so it must stay in scope
    // until that timer has fired.
    tk::Command peek([&](std::span<Tcl_Obj* const>) {
        labelDuringCheck = Fun::ToText(Fun::GetText("Brenlow", "Label_7"));
        buttonDuringCheck = Fun::ToText(Fun::GetText("Brenlow", "Button_4"));
        stateDuringCheck = Option("Button_4", "-state");
        return tk::Obj();
    });
    // Set before construction because the check runs inside the constructor. At 300 ms it falls
    // within the tool's 1 second delay; if no events were served during the check, the peek would
    // come too late and see the final texts.
    tk::Call({"after", 300, peek.name()});
    Brenlow form(tk::Obj("."));
    tk::Update();
    EXPECT_EQ(labelDuringCheck, "FW info: unknown");
    EXPECT_EQ(buttonDuringCheck, "Upgrade the system FW");
    EXPECT_EQ(stateDuringCheck, "disabled");
    EXPECT_EQ(tk::Call({"wm", "title", "."}).str(), "Upgrade FW Info Tools");
    EXPECT_EQ(tk::Call({"wm", "geometry", "."}).str(), "476x406+722+337");

    EXPECT_EQ(PlaceInfo("Form_1"), "0 0 476 406 ");
    EXPECT_EQ(PlaceInfo("Button_4"), "39 287 300 74 ");
    EXPECT_EQ(PlaceInfo("Label_7"), "35 50 415 120 ");
    EXPECT_EQ(Option("Form_1", "-bg"), "#efefef");
    EXPECT_EQ(Option("Form_1", "-highlightthickness"), "0");
    EXPECT_EQ(Option("Form_1", "-width"), "10");
    EXPECT_NE(Option("Button_4", "-command"), "");
    // Counted in characters, and the height in lines; the placed size of 300 x 74 pixels decides
    // what is shown.
    EXPECT_EQ(Option("Button_4", "-width"), "10");
    EXPECT_EQ(Option("Button_4", "-height"), "4");
    EXPECT_EQ(Option("Label_7", "-bg"), "#ffffff");
    EXPECT_EQ(Option("Label_7", "-fg"), "#eb0214");
    EXPECT_EQ(Option("Label_7", "-anchor"), "nw");
    EXPECT_EQ(Option("Label_7", "-relief"), "flat");
    EXPECT_EQ(Option("Label_7", "-justify"), "center");
    EXPECT_EQ(Option("Label_7", "-wraplength"), "0");

    // Stops the test here if a font is null, since the following lines dereference both.
    ASSERT_TRUE(form.Button_4_Ft && form.Label_7_Ft);
    EXPECT_EQ(Option("Button_4", "-font"), form.Button_4_Ft->name());
    EXPECT_EQ(Option("Label_7", "-font"), form.Label_7_Ft->name());
    // Gives the attributes as requested, not those of the font actually found, so Consolas need
    // not be installed.
    EXPECT_EQ(tk::Call({"font", "configure", form.Button_4_Ft->name()}).str(),
              "-family Consolas -size 14 -weight bold -slant roman -underline 0 -overstrike 0");
    EXPECT_EQ(tk::Call({"font", "configure", form.Label_7_Ft->name()}).str(),
              "-family Consolas -size 13 -weight bold -slant roman -underline 0 -overstrike 0");
}

TEST_F(BrenlowForm, NotTheToolkitRootKeepsTheWindowsOwnTitleAndGeometry) {
    tk::Call({"toplevel", ".other"});
    tk::Call({"wm", "title", ".other", "own title"});
    tk::Call({"wm", "geometry", ".other", "200x150+10+20"});
    Brenlow form(tk::Obj(".other"), false);
    tk::Update();
    EXPECT_EQ(tk::Call({"wm", "title", ".other"}).str(), "own title");
    // Compares only the seven characters of "200x150", because a window manager may shift the
    // position.
    EXPECT_EQ(tk::Call({"wm", "geometry", ".other"}).str().substr(0, 7), "200x150");
    EXPECT_EQ(Registered(), (std::vector<std::string>{"UIClass", "root", "Form_1", "Button_4", "Label_7"}));
    // The label is a direct child of the toplevel, not of Form_1.
    EXPECT_EQ(tk::Call({"winfo", "parent", Fun::WidgetOf(Fun::GetElement("Brenlow", "Label_7"), "")}).str(),
              ".other");
}

}  // namespace
