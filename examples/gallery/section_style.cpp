// The style section: the gallery's own style file applied with InitElementStyle, the table it was
// read into, a resource walk of the assets folder with an extension filter, and a text saved and
// reloaded whole with WriteToFile / ReadFromFile.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Gallery.h"
#include "fun/fun.h"
#include "fun/tk/command.h"
#include "fun/tk/interp.h"

namespace gallery {

namespace {

const std::string kForm = kFormName;
const std::string kSeparator(1, Fun::kPathSeparator);

// Owns the button callbacks for as long as the program runs, since the widgets hold only their
// names. Through the unique_ptr each command stays at its address when the vector grows.
std::vector<std::unique_ptr<tk::Command>> g_commands;

// Creates the widget with a single call made of kind, path and options. Each option is a separate
// word, so a text with blanks needs no quoting.
tk::Obj Make(const char* kind, const std::string& path, std::initializer_list<tk::Obj> options = {}) {
    std::vector<tk::Obj> words{kind, path};
    words.insert(words.end(), options.begin(), options.end());
    tk::Call(words);
    return tk::Obj(path);
}

void Place(const tk::Obj& widget, int x, int y, int width, int height) {
    Fun::SetControlPlace(widget, x, y, width, height);
}

// Wraps an action that takes no arguments as a toolkit command and returns the name to give to
// -command. The command is stored before its name is handed out.
std::string OnClick(std::function<void()> action) {
    g_commands.push_back(std::make_unique<tk::Command>([action = std::move(action)](std::span<Tcl_Obj* const>) {
        action();
        return tk::Obj();
    }));
    return g_commands.back()->name();
}

// Writes to Label_69, which BuildStyleSection registers only after the buttons; their callbacks
// run on a later click, when it is there.
void Status(const std::string& text) { Fun::SetText(kForm, "Label_69", text); }

// Fills a list box with lines.
void ShowLines(const std::string& listBox, const std::vector<std::string>& lines) {
    tk::Obj box(listBox);
    // Emptied first, so that a second walk replaces the earlier result instead of adding to it.
    tk::Call({box, "delete", 0, "end"});
    for (const std::string& line : lines) tk::Call({box, "insert", "end", line});
}

// Flattens the table into one line per style, followed by its options indented by four blanks.
std::vector<std::string> DescribeTable(const Fun::StyleArray& table) {
    std::vector<std::string> lines;
    for (const auto& [style, options] : table) {
        lines.push_back(style);
        for (const auto& [option, value] : options) {
            std::string shown = value.text;
            // For a font, value.text is the name of a toolkit font and says little to a reader, so
            // its family, size and weight are looked up and shown, as in "Helvetica 12 bold".
            if (value.isFont()) {
                shown = tk::Call({"font", "configure", value.text, "-family"}).str() + " " +
                        tk::Call({"font", "configure", value.text, "-size"}).str() + " " +
                        tk::Call({"font", "configure", value.text, "-weight"}).str();
            }
            lines.push_back("    " + option + " = " + shown);
        }
    }
    return lines;
}

void Walk(const std::string& resourceDir, const std::string& listBox) {
    const std::string assets = resourceDir + kSeparator + "assets";
    // Stays none while the box is unticked, which asks for a walk without a filter; ticked, it
    // takes whatever the entry holds at that moment.
    Fun::Value filter;
    if (Fun::IsTruthy(Fun::GetTKVariable(kForm, "Checkbutton_65"))) filter = Fun::GetTKVariable(kForm, "Entry_62");
    std::vector<std::string> found = Fun::WalkAllResFiles(assets, true, filter);
    for (std::string& path : found) {
        // A prefix test: rfind from position 0 can match only at the start. With "/" as separator,
        // "<resourceDir>/assets/a.png" is shown as "assets/a.png".
        if (path.rfind(assets, 0) == 0) path = "assets" + path.substr(assets.size());
    }
    ShowLines(listBox, found);
    Status(std::to_string(found.size()) + (filter.isNone() ? " entries" : " files with \"" + Fun::ToText(filter) + "\""));
}

}  // namespace

void BuildStyleSection(const tk::Obj& frame, const std::string& resourceDir) {
    const std::string f = frame.str();
    const std::string styleStem = resourceDir + kSeparator + "Gallery";
    const std::string notePath = resourceDir + kSeparator + "gallery-note.txt";

    // The style file and the table read from it.
    Fun::Register(kForm, "Label_60", Make("label", f + ".styleTitle", {"-anchor", "w",
                                                                      "-text", "Gallery.style, as read:"}));
    Place(tk::Obj(f + ".styleTitle"), 10, 5, 270, 22);
    tk::Obj table = Make("listbox", f + ".table");
    Place(table, 10, 30, 270, 250);
    Fun::Register(kForm, "ListBox_61", table);
    ScrollWhenNeeded(table);

    // The resource walk.
    Fun::Register(kForm, "Label_70", Make("label", f + ".walkTitle", {"-anchor", "w", "-text", "Walk of assets/"}));
    Place(tk::Obj(f + ".walkTitle"), 295, 5, 110, 22);
    // The variable comes before its checkbutton, which needs the name for -variable. It starts as
    // true, so the first walk looks for "png" only.
    auto only = Fun::AddTKVariable(kForm, "Checkbutton_65", true);
    tk::Obj check = Make("checkbutton", f + ".only", {"-text", "only", "-variable", only->name()});
    Place(check, 405, 3, 60, 26);
    Fun::Register(kForm, "Checkbutton_65", check);
    auto extension = Fun::AddTKVariable(kForm, "Entry_62", "png");
    tk::Obj entry = Make("entry", f + ".ext", {"-textvariable", extension->name()});
    Place(entry, 465, 5, 50, 22);
    Fun::Register(kForm, "Entry_62", entry);
    tk::Obj walked = Make("listbox", f + ".walked");
    Place(walked, 295, 30, 285, 220);
    Fun::Register(kForm, "ListBox_64", walked);
    ScrollWhenNeeded(walked);
    tk::Obj walk = Make("button", f + ".walk", {"-text", "Walk"});
    // Both captures are copies, because the callback runs long after resourceDir, a reference
    // parameter, has gone out of reach.
    tk::Call({walk, "configure", "-command", OnClick([resourceDir, walked] { Walk(resourceDir, walked.str()); })});
    Place(walk, 520, 3, 60, 26);
    Fun::Register(kForm, "Button_63", walk);

    // A text saved and reloaded whole.
    tk::Obj text = Make("text", f + ".note", {"-wrap", "word", "-undo", 1});
    Place(text, 595, 5, 275, 215);
    Fun::Register(kForm, "Text_66", text);
    tk::Obj save = Make("button", f + ".save", {"-text", "Save"});
    tk::Call({save, "configure", "-command", OnClick([notePath] {
                  std::string content = Fun::ToText(Fun::GetText(kForm, "Text_66"));
                  // Just one newline is dropped, so blank lines the user typed at the end survive.
                  // The test for empty comes first because back() needs a character.
                  if (!content.empty() && content.back() == '\n') content.pop_back();  // the widget's own
                  try {
                      Fun::WriteToFile(notePath, content);
                      Status("Saved " + std::to_string(content.size()) + " bytes to gallery-note.txt");
                  } catch (const std::exception& e) {
                      // A failed write ends up in the status line instead of leaving the callback
                      // as an exception.
                      Status(e.what());
                  }
              })});
    Place(save, 595, 225, 130, 28);
    Fun::Register(kForm, "Button_67", save);
    tk::Obj reload = Make("button", f + ".reload", {"-text", "Reload"});
    tk::Call({reload, "configure", "-command", OnClick([notePath] {
                  try {
                      Fun::Value content = Fun::ReadFromFile(notePath);
                      // None means there is no saved note; the text widget then keeps what it
                      // holds. An empty note is a value and does replace the text.
                      if (content.isNone()) {
                          Status("Nothing saved yet");
                          return;
                      }
                      Fun::SetText(kForm, "Text_66", content);
                      Status("Reloaded gallery-note.txt");
                  } catch (const std::exception& e) {
                      Status(e.what());
                  }
              })});
    Place(reload, 740, 225, 130, 28);
    Fun::Register(kForm, "Button_68", reload);
    Fun::Register(kForm, "Label_69", Make("label", f + ".status", {"-anchor", "w", "-text", ""}));
    Place(tk::Obj(f + ".status"), 295, 255, 575, 24);

    // Shows the note from an earlier run if there is one, and the sample text otherwise.
    Fun::Value saved = Fun::ReadFromFile(notePath);
    Fun::SetText(kForm, "Text_66", saved.isNone() ? Fun::Value("Type here, then Save; Reload reads the file back.\n"
                                                               "Unicode is kept: Grüße, Ωμέγα, ✓.")
                                                  : saved);

    // The style file, read for the table and applied to every element registered so far.
    try {
        // The table is listed before the styles are applied, so it stays visible if applying them
        // throws. ReadStyleFile gets the full file name, InitElementStyle the stem without the
        // extension.
        ShowLines(table.str(), DescribeTable(Fun::ReadStyleFile(styleStem + std::string(Fun::kStyleFileExtension))));
        Fun::InitElementStyle(kForm, styleStem);
        // Runs the same walk as the button, once, to fill the list at the start. It needs
        // ListBox_64, both variables and the status label, hence its place at the end; an
        // exception above skips it and the status shows the message instead.
        Walk(resourceDir, walked.str());
    } catch (const std::exception& e) {
        Status(e.what());
    }
}

}  // namespace gallery
