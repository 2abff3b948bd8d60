// The content section: an image stretched onto a label and onto a button, a combo box and a list box
// with their selections, and a text widget and two entries whose input the button collects with
// GetInputDataArray into the summary below them.
#include <optional>
#include <string>

#include "Gallery.h"
#include "fun/fun.h"
#include "fun/tk/command.h"
#include "fun/tk/interp.h"

namespace {

const std::string kForm = gallery::kFormName;

std::optional<tk::Command> g_collect;

tk::Obj Make(const char* kind, const tk::Obj& frame, const char* name, int x, int y, int width, int height) {
    tk::Obj widget(frame.str() + "." + name);
    tk::Call({kind, widget});
    Fun::SetControlPlace(widget, x, y, width, height);
    return widget;
}

// A value as it is shown in the summary: texts quoted, a newline written as \n.
std::string Shown(const Fun::Value& value) {
    if (!value.is<std::string>()) return Fun::ToText(value);
    std::string out = "\"";
    for (char c : Fun::ToText(value)) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + "\"";
}

// What the form holds now: the collected input, the selections and the image's file.
std::string Summary() {
    std::string text;
    try {
        for (const auto& [elementName, values] : Fun::GetInputDataArray(kForm)) {
            if (values.empty()) continue;
            text += elementName + " = " + Shown(values.front()) + "\n";
        }
    } catch (const Fun::Error& e) {
        text += std::string("GetInputDataArray failed: ") + e.what() + "\n";
    }
    text += "ComboBox_103 selected " + std::to_string(Fun::GetSelectIndex(kForm, "ComboBox_103")) +
            ", ListBox_104 first selected " + std::to_string(Fun::GetSelectIndex(kForm, "ListBox_104")) + "\n";
    std::string image = Fun::GetImage(kForm, "Label_101");
    text += "Label_101 image: " + image.substr(image.find_last_of("/\\") + 1);
    return text;
}

}  // namespace

namespace gallery {

void BuildContentSection(const tk::Obj& frame, const std::string& resourceDir) {
    tk::Obj picture = Make("label", frame, "label_101", 10, 6, 120, 84);
    Fun::Register(kForm, "Label_101", picture);

    tk::Obj collect = Make("button", frame, "button_102", 140, 6, 130, 40);
    g_collect.emplace([](std::span<Tcl_Obj* const>) {
        Fun::SetText(kForm, "Label_108", Summary());
        return tk::Obj();
    });
    tk::Call({collect, "configure", "-command", g_collect->name()});
    Fun::Register(kForm, "Button_102", collect);
    Fun::SetText(kForm, "Button_102", "Collect input");
    // The text is drawn over the picture.
    Fun::SetTKAttrib(kForm, "Button_102", "compound", "center");
    Fun::SetTKAttrib(kForm, "Button_102", "fg", "white");

    tk::Obj combo = Make("ttk::combobox", frame, "combobox_103", 140, 56, 130, 24);
    tk::Call({combo, "configure", "-values", tk::Call({"list", "Small", "Medium", "Large"}), "-state", "readonly"});
    Fun::Register(kForm, "ComboBox_103", combo);

    tk::Obj list = Make("listbox", frame, "listbox_104", 10, 102, 120, 70);
    tk::Call({list, "insert", "end", "Apples", "Pears", "Plums", "Cherries"});
    Fun::Register(kForm, "ListBox_104", list);
    gallery::ScrollWhenNeeded(list);
    Fun::SetTKAttrib(kForm, "ListBox_104", "selectmode", "multiple");
    Fun::SetTKAttrib(kForm, "ListBox_104", "exportselection", 0);

    tk::Obj notes = Make("text", frame, "text_105", 280, 6, 136, 74);
    Fun::Register(kForm, "Text_105", notes);
    Fun::SetText(kForm, "Text_105", "Two lines\nof notes");

    tk::Obj name = Make("entry", frame, "entry_106", 140, 90, 276, 24);
    auto nameVariable = Fun::AddTKVariable(kForm, "Entry_106", "Ada [the first] {programmer}");
    tk::Call({name, "configure", "-textvariable", nameVariable->name()});
    Fun::Register(kForm, "Entry_106", name);

    tk::Obj mail = Make("entry", frame, "entry_107", 140, 120, 276, 24);
    auto mailVariable = Fun::AddTKVariable(kForm, "Entry_107", "ada@example.org");
    tk::Call({mail, "configure", "-textvariable", mailVariable->name()});
    Fun::Register(kForm, "Entry_107", mail);

    tk::Obj summary = Make("label", frame, "label_108", 10, 178, 406, 94);
    tk::Call({summary, "configure", "-anchor", "nw", "-justify", "left", "-relief", "sunken", "-wraplength",
              Fun::ScreenPixels(summary, 400)});
    Fun::Register(kForm, "Label_108", summary);

    // Images take the controls' laid-out sizes.
    tk::EvalLiteral("update idletasks");
    const std::string sample = resourceDir + "/sample.png";
    Fun::SetImage(kForm, "Label_101", sample);
    Fun::SetImage(kForm, "Button_102", sample);

    Fun::SetSelectIndex(kForm, "ComboBox_103", 1);
    Fun::SetSelectIndex(kForm, "ListBox_104", 2);
    Fun::SetSelectIndex(kForm, "ListBox_104", 0);
    Fun::SetText(kForm, "Label_108", Summary());
}

}  // namespace gallery
