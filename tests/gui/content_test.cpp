// Content access against a live toolkit: options by exact name, images stretched onto labels and
// buttons, combo box and list box selections, and the collection of a form's input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fun/fun.h"
#include "tests/support/gui_env.h"
#include "fun/tk/interp.h"

using Fun::Value;
namespace fs = std::filesystem;

namespace {

class Content : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ResetToolkitState();
        dir = fs::temp_directory_path() / ("content-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // The root window is withdrawn by the fixture; placed children still get their sizes.
        Fun::Register("F", "UIClass", Fun::FormRef{this, "F"});
        Fun::Register("F", "root", Fun::Widget("."));
        toolkitImages = AllImageNames();
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    std::vector<std::string> toolkitImages;  // the toolkit's own (icons), there before the test

    // A widget of `kind` at `path`, placed at width x height and laid out.
    tk::Obj Placed(const char* kind, const char* path, int width, int height) {
        tk::Call({kind, path});
        tk::Call({"place", path, "-x", 0, "-y", 0, "-width", width, "-height", height});
        tk::Call({"update", "idletasks"});
        return tk::Obj(path);
    }

    // A PNG of width x height pixels: left half `left`, right half `right` (colours as Tk names them).
    std::string TwoColourPng(const std::string& name, int width, int height, const char* left,
                             const char* right) {
        std::string path = (dir / name).string();
        tk::Obj photo = tk::Call({"image", "create", "photo", "-width", width, "-height", height});
        tk::Call({photo, "put", left, "-to", 0, 0, width / 2, height});
        tk::Call({photo, "put", right, "-to", width / 2, 0, width, height});
        tk::Call({photo, "write", path, "-format", "png"});
        tk::Call({"image", "delete", photo});
        return path;
    }

    std::string Pixel(const tk::Obj& photo, int x, int y) { return tk::Call({photo, "get", x, y}).str(); }
    std::string ImageOption(const char* path) { return tk::Call({path, "cget", "-image"}).str(); }
    static std::vector<std::string> AllImageNames() {
        std::vector<std::string> names;
        tk::Obj list = tk::Call({"image", "names"});
        int count = 0;
        Tcl_Obj** items = nullptr;
        Tcl_ListObjGetElements(nullptr, list.get(), &count, &items);
        for (int i = 0; i < count; ++i) names.push_back(Tcl_GetString(items[i]));
        return names;
    }
    // The images made since the test began.
    std::vector<std::string> ImageNames() {
        std::vector<std::string> names;
        for (const std::string& name : AllImageNames()) {
            if (std::find(toolkitImages.begin(), toolkitImages.end(), name) == toolkitImages.end()) {
                names.push_back(name);
            }
        }
        return names;
    }
    bool ImageExists(const std::string& name) {
        for (const std::string& n : ImageNames()) {
            if (n == name) return true;
        }
        return false;
    }
};

// --- Options ---

TEST_F(Content, SetTKAttribTakesExactNamesAndSynonymsAndIgnoresOthers) {
    tk::Obj label = Placed("label", ".l", 50, 20);
    Fun::Register("F", "Label_1", label);
    tk::Call({label, "configure", "-text", "before"});

    Fun::SetTKAttrib("F", "Label_1", "bg", "#123456");
    EXPECT_EQ(tk::Call({label, "cget", "-background"}).str(), "#123456");
    EXPECT_EQ(Fun::GetTKAttrib("F", "Label_1", "bg"), Value("#123456"));
    Fun::SetTKAttrib("F", "Label_1", "borderwidth", 3);
    EXPECT_EQ(Fun::GetTKAttrib("F", "Label_1", "bd"), Value("3"));

    // Names the widget does not have, abbreviations and names with their dash are ignored.
    for (const char* name : {"nosuch", "te", "backg", "-text", "Text", ""}) {
        EXPECT_NO_THROW(Fun::SetTKAttrib("F", "Label_1", name, "changed")) << name;
    }
    EXPECT_EQ(tk::Call({label, "cget", "-text"}).str(), "before");

    // An entry has no -text: setting it must not link the entry to a variable named by the value.
    tk::Obj entry = Placed("entry", ".e", 50, 20);
    Fun::Register("F", "Entry_1", entry);
    Fun::SetTKAttrib("F", "Entry_1", "text", "someGlobal");
    EXPECT_EQ(tk::Call({entry, "cget", "-textvariable"}).str(), "");
    EXPECT_FALSE(tk::Call({"info", "exists", "::someGlobal"}).toBool());
}

TEST_F(Content, ThemedWidgetsListTheirOptionsToo) {
    tk::Obj button = Placed("ttk::button", ".tb", 50, 20);
    Fun::Register("F", "Button_1", button);
    Fun::SetTKAttrib("F", "Button_1", "text", "themed");
    Fun::SetTKAttrib("F", "Button_1", "bg", "red");  // a themed button has no background option
    EXPECT_EQ(Fun::GetTKAttrib("F", "Button_1", "text"), Value("themed"));
    EXPECT_THROW(Fun::GetTKAttrib("F", "Button_1", "bg"), tk::Error);
}

TEST_F(Content, GetTKAttribFailsForNamesTheWidgetDoesNotHave) {
    Fun::Register("F", "Label_1", Placed("label", ".l", 50, 20));
    tk::Call({".l", "configure", "-text", "shown"});
    EXPECT_EQ(Fun::GetTKAttrib("F", "Label_1", "text"), Value("shown"));
    for (const char* name : {"nosuch", "te", "-text"}) {
        EXPECT_THROW(Fun::GetTKAttrib("F", "Label_1", name), tk::Error) << name;
    }
    Fun::Register("F", "Entry_1", Placed("entry", ".e", 50, 20));
    EXPECT_THROW(Fun::GetTKAttrib("F", "Entry_1", "text"), tk::Error);
}

TEST_F(Content, AttribLookupsCheckTheFormOnly) {
    Fun::Register("F", "Label_1", Placed("label", ".l", 50, 20));
    // A form that was never registered: nothing happens, no value comes back.
    EXPECT_NO_THROW(Fun::SetTKAttrib("Nobody", "Label_1", "bg", "red"));
    EXPECT_TRUE(Fun::GetTKAttrib("Nobody", "Label_1", "bg").isNone());
    // A registered form: the element must be there and be a widget.
    EXPECT_THROW(Fun::SetTKAttrib("F", "Label_9", "bg", "red"), Fun::Error);
    EXPECT_THROW(Fun::GetTKAttrib("F", "Label_9", "bg"), Fun::Error);
    EXPECT_THROW(Fun::SetTKAttrib("F", "UIClass", "bg", "red"), Fun::Error);
    EXPECT_THROW(Fun::GetTKAttrib("F", "UIClass", "bg"), Fun::Error);
    EXPECT_EQ(Fun::GetTKAttrib("F", "root", "width"), Value("0"));
    // A value the toolkit refuses for an option the widget has.
    EXPECT_THROW(Fun::SetTKAttrib("F", "Label_1", "width", "wide"), tk::Error);
    EXPECT_THROW(Fun::SetTKAttrib("F", "Label_1", "bg", "no such colour"), tk::Error);
    EXPECT_EQ(Fun::G_UIElementArray.count("Nobody"), 0u);
}

TEST_F(Content, OptionValuesWithScriptCharactersAreShownLiterally) {
    std::string previous = tk::Call({"pwd"}).str();
    tk::Call({"cd", dir.string()});
    Fun::Register("F", "Label_1", Placed("label", ".l", 50, 20));
    tk::Call({"set", "x", "expanded"});
    for (const std::string text : {"[exec touch made]", "$x", "{", "}", "\\", "\"", "a {b [c] $d}"}) {
        Fun::SetTKAttrib("F", "Label_1", "text", text);
        EXPECT_EQ(Fun::GetTKAttrib("F", "Label_1", "text"), Value(text));
    }
    EXPECT_FALSE(fs::exists(dir / "made"));
    tk::Call({"cd", previous});
}

// SetImage takes its path as every file helper does: a text, a std::filesystem::path, a value.
TEST_F(Content, ImagePathsComeAsTheFileHelpersTakeThem) {
    const fs::path folder = dir / "gr\u00FC\u00DFe";
    fs::create_directory(folder);
    const fs::path file = folder / "n\u00E4me.png";
    fs::rename(TwoColourPng("n\u00E4me.png", 4, 4, "red", "red"), file);
    Fun::Register("F", "Label_1", Placed("label", ".l", 20, 10));
    Fun::SetImage("F", "Label_1", file);
    EXPECT_EQ(Fun::GetImage("F", "Label_1"), file.string());
    Fun::SetImage("F", "Label_1", Value(file.string()));
    EXPECT_NE(ImageOption(".l"), "");
    // No path is an error that changes nothing.
    EXPECT_THROW(Fun::SetImage("F", "Label_1", Value()), Fun::Error);
    EXPECT_THROW(Fun::SetImage("F", "Label_1", nullptr), Fun::Error);
    EXPECT_EQ(Fun::GetImage("F", "Label_1"), file.string());
}

// --- Images ---

TEST_F(Content, ImageNameRulesAndMissingElementsDoNothing) {
    std::string png = TwoColourPng("a.png", 8, 8, "red", "blue");
    // Labels whose names do not start with "Label_" or "Button_" exactly, and names not registered.
    for (const char* name : {"Image_1", "MyLabel_1", "label_1", "button_1", "MyButton_1"}) {
        tk::Obj widget = Placed("label", (".w" + std::string(name)).c_str(), 30, 20);
        Fun::Register("F", name, widget);
        EXPECT_NO_THROW(Fun::SetImage("F", name, png)) << name;
        EXPECT_EQ(tk::Call({widget, "cget", "-image"}).str(), "") << name;
        EXPECT_EQ(Fun::GetImage("F", name), "") << name;
    }
    for (const char* name : {"Label_9", "Button_9"}) {
        EXPECT_NO_THROW(Fun::SetImage("F", name, png)) << name;
        EXPECT_NO_THROW(Fun::SetImage("Nobody", name, png)) << name;
        EXPECT_EQ(Fun::GetImage("F", name), "") << name;
    }
    EXPECT_TRUE(Fun::G_UIElementUserDataArray.empty());
    EXPECT_TRUE(ImageNames().empty());
}

TEST_F(Content, FirstImageAddsOneEntryAndIsStretchedToTheControl) {
    std::string png = TwoColourPng("two colours.png", 16, 16, "#ff0000", "#0000ff");
    tk::Obj button = Placed("button", ".b", 120, 50);
    Fun::Register("F", "Button_1", button);
    EXPECT_EQ(Fun::GetImage("F", "Button_1"), "");

    Fun::SetImage("F", "Button_1", png);
    const auto& entries = Fun::G_UIElementUserDataArray.at("F").at("Button_1");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].dataName, "image");
    EXPECT_EQ(entries[0].datatype, png);
    EXPECT_EQ(entries[0].isMapToText, Value(0));
    const auto* photo = entries[0].datavalue.getIf<tk::Photo>();
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(ImageOption(".b"), photo->name());
    EXPECT_EQ(Fun::GetUserData("F", "Button_1", "image"), entries[0].datavalue);
    EXPECT_EQ(Fun::GetImage("F", "Button_1"), png);

    // Stretched (not fitted) to the button's size: red fills the left half, blue the right half.
    EXPECT_EQ(tk::Call({"image", "width", photo->obj()}).toInt(), 120);
    EXPECT_EQ(tk::Call({"image", "height", photo->obj()}).toInt(), 50);
    EXPECT_EQ(Pixel(photo->obj(), 0, 0), "255 0 0");
    EXPECT_EQ(Pixel(photo->obj(), 40, 49), "255 0 0");
    EXPECT_EQ(Pixel(photo->obj(), 80, 0), "0 0 255");
    EXPECT_EQ(Pixel(photo->obj(), 119, 49), "0 0 255");
}

TEST_F(Content, ImageSizeIsTheControlsSizeAtTheCall) {
    std::string png = TwoColourPng("a.png", 10, 10, "green", "green");
    struct Case {
        const char* name;
        int width;
        int height;
    };
    for (const Case& c : {Case{"Label_1", 300, 74}, Case{"Label_2", 7, 90}, Case{"Button_3", 1, 1}}) {
        std::string path = ".w" + std::string(c.name);
        Fun::Register("F", c.name,
                      Placed(c.name[0] == 'L' ? "label" : "button", path.c_str(), c.width, c.height));
        Fun::SetImage("F", c.name, png);
        tk::Obj photo(ImageOption(path.c_str()));
        EXPECT_EQ(tk::Call({"image", "width", photo}).toInt(), c.width) << c.name;
        EXPECT_EQ(tk::Call({"image", "height", photo}).toInt(), c.height) << c.name;
    }
    // A control that has not been laid out yet reports 1 x 1 and gets a 1 x 1 picture.
    tk::Call({"label", ".unplaced"});
    Fun::Register("F", "Label_4", tk::Obj(".unplaced"));
    Fun::SetImage("F", "Label_4", png);
    tk::Obj photo(ImageOption(".unplaced"));
    EXPECT_EQ(tk::Call({"image", "width", photo}).toInt(), 1);
    EXPECT_EQ(tk::Call({"image", "height", photo}).toInt(), 1);
}

TEST_F(Content, ASecondImageReusesTheEntryAndReleasesTheEarlierPhoto) {
    std::string red = TwoColourPng("red.png", 4, 4, "red", "red");
    std::string blue = TwoColourPng("blue.png", 4, 4, "blue", "blue");
    Fun::Register("F", "Label_1", Placed("label", ".l", 20, 10));
    Fun::AddUserData("F", "Label_1", "note", "", "kept", 0);

    Fun::SetImage("F", "Label_1", red);
    std::string first = ImageOption(".l");
    Fun::SetImage("F", "Label_1", blue);
    std::string second = ImageOption(".l");

    const auto& entries = Fun::G_UIElementUserDataArray.at("F").at("Label_1");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].datavalue, Value("kept"));
    EXPECT_EQ(entries[1].datatype, blue);
    EXPECT_EQ(Fun::ToText(entries[1].datavalue), second);
    EXPECT_NE(first, second);
    EXPECT_FALSE(ImageExists(first));
    EXPECT_TRUE(ImageExists(second));
    EXPECT_EQ(Pixel(tk::Obj(second), 10, 5), "0 0 255");
    EXPECT_EQ(Fun::GetImage("F", "Label_1"), blue);

    // The photo lives as long as an entry holds it: a form that resets its user data lets it go.
    Fun::Value held = Fun::GetUserData("F", "Label_1", "image");
    Fun::G_UIElementUserDataArray["F"] = {};
    EXPECT_TRUE(ImageExists(second));
    held = Fun::Value();
    EXPECT_FALSE(ImageExists(second));
}

TEST_F(Content, AFailedImageChangesNothingAndNamesTheFile) {
    std::string good = TwoColourPng("good.png", 4, 4, "red", "red");
    std::string broken = (dir / "broken.png").string();
    std::ofstream(broken) << "not a picture";
    std::string missing = (dir / "missing.jpg").string();
    // A real picture cut short: an error, never a partly drawn picture.
    std::string truncated = (dir / "truncated.png").string();
    {
        std::ifstream in(TwoColourPng("whole.png", 64, 64, "red", "blue"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    Fun::Register("F", "Label_1", Placed("label", ".l", 20, 10));
    Fun::Register("F", "Button_1", Placed("button", ".b", 20, 10));

    for (const std::string& path : {broken, missing, truncated}) {
        // No image before: no entry is made and the control is unchanged.
        try {
            Fun::SetImage("F", "Label_1", path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const Fun::Error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        EXPECT_EQ(Fun::G_UIElementUserDataArray.count("F"), 0u);
        EXPECT_EQ(ImageOption(".l"), "");
        EXPECT_EQ(Fun::GetImage("F", "Label_1"), "");
    }

    // An image before: the entry keeps its path and photo, and the control goes on showing it.
    Fun::SetImage("F", "Button_1", good);
    std::string shown = ImageOption(".b");
    for (const std::string& path : {broken, missing, truncated}) {
        EXPECT_THROW(Fun::SetImage("F", "Button_1", path), Fun::Error);
        EXPECT_EQ(Fun::GetImage("F", "Button_1"), good);
        EXPECT_EQ(ImageOption(".b"), shown);
        EXPECT_EQ(Fun::ToText(Fun::GetUserData("F", "Button_1", "image")), shown);
        EXPECT_TRUE(ImageExists(shown));
    }
    EXPECT_EQ(ImageNames().size(), 1u);
}

TEST_F(Content, AnImageNameOnAWidgetOfAnotherKindFailsAndChangesNothing) {
    std::string good = TwoColourPng("good.png", 4, 4, "red", "red");
    Fun::Register("F", "Button_1", Placed("canvas", ".c", 20, 10));
    EXPECT_THROW(Fun::SetImage("F", "Button_1", good), tk::Error);
    EXPECT_EQ(Fun::G_UIElementUserDataArray.count("F"), 0u);
    EXPECT_TRUE(ImageNames().empty());
    Fun::Register("F", "Label_1", Value(".l"));  // a text, not a widget
    EXPECT_THROW(Fun::SetImage("F", "Label_1", good), Fun::Error);
}

TEST_F(Content, ImagePathsWithScriptCharactersAreReadLiterally) {
    std::string previous = tk::Call({"pwd"}).str();
    tk::Call({"cd", dir.string()});
    std::string path = TwoColourPng("[exec touch made] {a} $x ü.png", 4, 4, "red", "red");
    Fun::Register("F", "Label_1", Placed("label", ".l", 20, 10));
    Fun::SetImage("F", "Label_1", path);
    EXPECT_EQ(Fun::GetImage("F", "Label_1"), path);
    EXPECT_NE(ImageOption(".l"), "");
    // A name that ends in brackets is a name, not a file with load options.
    fs::copy_file(path, dir / "photo.png[page=1]");
    Fun::SetImage("F", "Label_1", (dir / "photo.png[page=1]").string());
    EXPECT_EQ(Fun::GetImage("F", "Label_1"), (dir / "photo.png[page=1]").string());
    EXPECT_FALSE(fs::exists(dir / "made"));
    tk::Call({"cd", previous});
}

// --- Selections ---

TEST_F(Content, ListBoxSelectionsAccumulate) {
    tk::Obj list = Placed("listbox", ".lb", 80, 80);
    tk::Call({list, "insert", "end", "a", "b", "c", "d"});
    Fun::Register("F", "ListBox_1", list);
    EXPECT_EQ(Fun::GetSelectIndex("F", "ListBox_1"), -1);
    Fun::SetSelectIndex("F", "ListBox_1", 2);
    EXPECT_EQ(Fun::GetSelectIndex("F", "ListBox_1"), 2);
    Fun::SetSelectIndex("F", "ListBox_1", 0);
    EXPECT_EQ(Fun::GetSelectIndex("F", "ListBox_1"), 0);
    EXPECT_EQ(tk::Call({list, "curselection"}).str(), "0 2");
}

TEST_F(Content, ComboBoxSelection) {
    tk::Obj combo = Placed("ttk::combobox", ".cb", 80, 20);
    tk::Call({combo, "configure", "-values", tk::Call({"list", "zero", "one", "two"})});
    Fun::Register("F", "ComboBox_1", combo);
    EXPECT_EQ(Fun::GetSelectIndex("F", "ComboBox_1"), -1);  // empty text is not a value
    Fun::SetSelectIndex("F", "ComboBox_1", 1);
    EXPECT_EQ(tk::Call({combo, "get"}).str(), "one");
    EXPECT_EQ(Fun::GetSelectIndex("F", "ComboBox_1"), 1);
    tk::Call({combo, "set", "typed"});
    EXPECT_EQ(Fun::GetSelectIndex("F", "ComboBox_1"), -1);
    EXPECT_THROW(Fun::SetSelectIndex("F", "ComboBox_1", 7), tk::Error);
}

TEST_F(Content, SelectionNameRulesAndKinds) {
    tk::Obj combo = Placed("ttk::combobox", ".cb", 80, 20);
    tk::Call({combo, "configure", "-values", tk::Call({"list", "zero", "one"})});
    tk::Call({combo, "current", 0});
    tk::Obj list = Placed("listbox", ".lb", 80, 80);
    tk::Call({list, "insert", "end", "a", "b"});
    tk::Call({list, "selection", "set", 1});
    // Names that do not start with "ComboBox_" or "ListBox_" exactly.
    for (const char* name : {"Combo_1", "comboBox_1", "MyComboBox_1", "listbox_1"}) {
        Fun::Register("F", name, name[0] == 'l' ? list : combo);
        EXPECT_NO_THROW(Fun::SetSelectIndex("F", name, 1)) << name;
        EXPECT_EQ(Fun::GetSelectIndex("F", name), -1) << name;
    }
    EXPECT_EQ(tk::Call({combo, "current"}).toInt(), 0);
    EXPECT_EQ(tk::Call({list, "curselection"}).str(), "1");
    // Elements that are not registered.
    EXPECT_EQ(Fun::GetSelectIndex("F", "ComboBox_9"), -1);
    EXPECT_EQ(Fun::GetSelectIndex("Nobody", "ListBox_9"), -1);
    EXPECT_NO_THROW(Fun::SetSelectIndex("F", "ListBox_9", 0));
    // A widget of another kind under a selection name.
    Fun::Register("F", "ComboBox_2", list);
    Fun::Register("F", "ListBox_2", Placed("label", ".l", 10, 10));
    EXPECT_THROW(Fun::GetSelectIndex("F", "ComboBox_2"), tk::Error);
    EXPECT_THROW(Fun::SetSelectIndex("F", "ListBox_2", 0), tk::Error);
}

// --- Input collection ---

std::vector<std::string> Keys(const Fun::Table<std::vector<Value>>& table) {
    std::vector<std::string> keys;
    for (const auto& entry : table) keys.push_back(entry.first);
    return keys;
}

TEST_F(Content, InputIsCollectedInRegistrationOrderThenGroups) {
    Fun::Register("F", "Label_1", Placed("label", ".l", 10, 10));
    Fun::Register("F", "Text_1", Placed("text", ".t", 50, 50));
    tk::Call({".t", "insert", "end", "hi"});
    auto entry = Fun::AddTKVariable("F", "Entry_1", "x");
    Fun::Register("F", "Entry_1", Placed("entry", ".e", 50, 20));
    Fun::Register("F", "Group_1", Placed("frame", ".g", 10, 10));
    Fun::AddTKVariable("F", "Group_2", 5);
    Fun::AddTKVariable("F", "Group_1", 3);
    Fun::AddTKVariable("F", "group_3", 9);  // integer kind, but not collected
    Fun::AddTKVariable("F", "CheckButton_1", true);

    auto& collected = Fun::GetInputDataArray("F");
    EXPECT_EQ(&collected, &Fun::G_UIInputDataArray);
    EXPECT_EQ(Keys(collected), (std::vector<std::string>{"UIClass", "root", "Label_1", "Text_1", "Entry_1",
                                                         "Group_1", "Group_2"}));
    EXPECT_TRUE(collected.at("UIClass").empty());
    EXPECT_TRUE(collected.at("root").empty());
    EXPECT_TRUE(collected.at("Label_1").empty());
    EXPECT_EQ(collected.at("Text_1"), (std::vector<Value>{"hi\n"}));
    EXPECT_EQ(collected.at("Entry_1"), (std::vector<Value>{"x"}));
    EXPECT_EQ(collected.at("Group_1"), (std::vector<Value>{3}));  // replaced in its place
    EXPECT_EQ(collected.at("Group_2"), (std::vector<Value>{5}));

    // The next call empties the table, whichever form it is for.
    Fun::GetInputDataArray("Nobody");
    EXPECT_TRUE(Fun::G_UIInputDataArray.empty());
}

TEST_F(Content, AnEntryWithoutAVariableFailsAfterWhatCameBefore) {
    Fun::Register("F", "Text_1", Placed("text", ".t", 50, 50));
    Fun::Register("F", "Entry_1", Placed("entry", ".e", 50, 20));
    Fun::Register("F", "Label_1", Placed("label", ".l", 10, 10));
    Fun::AddTKVariable("F", "Group_1", 1);
    EXPECT_THROW(Fun::GetInputDataArray("F"), Fun::Error);
    EXPECT_EQ(Keys(Fun::G_UIInputDataArray),
              (std::vector<std::string>{"UIClass", "root", "Text_1", "Entry_1"}));
    EXPECT_EQ(Fun::G_UIInputDataArray.at("Text_1"), (std::vector<Value>{"\n"}));
    EXPECT_TRUE(Fun::G_UIInputDataArray.at("Entry_1").empty());

    // A name that holds both words is a text widget and needs no variable.
    Fun::G_UIElementArray["G"]["Text_Entry_1"] = Fun::Widget(".t");
    EXPECT_EQ(Fun::GetInputDataArray("G").at("Text_Entry_1"), (std::vector<Value>{"\n"}));
}

}  // namespace
