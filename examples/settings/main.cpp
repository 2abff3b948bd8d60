// A small form on the Fun runtime: an entry whose text is kept in a toolkit variable, a label that
// shows a picture shipped beside the program, and a button that asks before it saves.
//
//   settings          opens the window until it is closed
//   settings --once   builds the form, prints what its elements hold and ends (for scripts)
#include <fun/fun.h>
#include <fun/tk/command.h>
#include <fun/tk/interp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace {

class Settings {
public:
    Settings(tk::Obj root, const std::filesystem::path& programDirectory) {
        // The form's tables start empty; the form and its root are elements like the others.
        Fun::G_UIElementArray["Settings"] = {};
        Fun::G_UIElementUserDataArray["Settings"] = {};
        Fun::Register("Settings", "UIClass", Fun::FormRef{this, "Settings"});
        Fun::Register("Settings", "root", root);
        tk::Call({"wm", "title", ".", "Settings"});

        // Geometry in the pixels of a 96-dpi display; the runtime scales it to the screen's.
        tk::Call({"entry", ".entry_1"});
        Fun::SetControlPlace(tk::Obj(".entry_1"), 10, 10, 200, 24);
        limit_ = Fun::AddTKVariable("Settings", "Entry_1", "default");
        tk::Call({".entry_1", "configure", "-textvariable", limit_->name()});
        Fun::Register("Settings", "Entry_1", tk::Obj(".entry_1"));
        Fun::AddUserData("Settings", "Entry_1", "limit", "int", "10", 0);

        tk::Call({"label", ".label_2"});
        Fun::SetControlPlace(tk::Obj(".label_2"), 10, 44, 64, 48);
        Fun::Register("Settings", "Label_2", tk::Obj(".label_2"));

        tk::Call({"button", ".button_3"});
        Fun::SetControlPlace(tk::Obj(".button_3"), 10, 102, 200, 28);
        Fun::Register("Settings", "Button_3", tk::Obj(".button_3"));
        save_.emplace([](std::span<Tcl_Obj* const>) {
            if (Fun::AskBox("Settings", "Keep " + Fun::ToText(Fun::GetText("Settings", "Entry_1")) + "?")) {
                Fun::MessageBox("Kept.");
            }
            return tk::Obj();
        });
        tk::Call({".button_3", "configure", "-command", save_->name()});

        Fun::InitElementData("Settings");
        tk::Call({"wm", "geometry", ".", Fun::GeometryString(220, 140, 100, 100)});
        Fun::SetText("Settings", "Button_3", "Save");
        Fun::SetText("Settings", "Entry_1", 2.0);  // shows "2.0"
        // Stretched to the label's size, which it has once the window is drawn; a file that cannot be
        // shown is a Fun::Failure.
        tk::Update();
        Fun::SetImage("Settings", "Label_2", programDirectory / "picture.png");
    }

private:
    std::shared_ptr<tk::Variable> limit_;
    std::optional<tk::Command> save_;
};

}  // namespace

int main(int argc, char** argv) {
    const bool once = argc > 1 && std::strcmp(argv[1], "--once") == 0;
    try {
        tk::Interp interp(argc > 0 ? argv[0] : nullptr);
        Settings form(tk::Obj("."), Fun::ProgramDirectory(argc > 0 ? argv[0] : nullptr));
        if (!once) {
            tk::MainLoop();
            return 0;
        }
        tk::Update();
        const std::string picture = tk::Call({".label_2", "cget", "-image"}).str();
        std::printf("Entry_1: %s\n", Fun::ToText(Fun::GetText("Settings", "Entry_1")).c_str());
        std::printf("Button_3: %s\n", Fun::ToText(Fun::GetText("Settings", "Button_3")).c_str());
        std::printf("limit: %s\n", Fun::ToText(Fun::GetUserData("Settings", "Entry_1", "limit")).c_str());
        std::printf("picture: %sx%s\n", tk::Call({"image", "width", picture}).str().c_str(),
                    tk::Call({"image", "height", picture}).str().c_str());
        std::printf("label width: %s\n", tk::Call({"winfo", "width", ".label_2"}).str().c_str());
    } catch (const Fun::Failure& e) {
        std::fprintf(stderr, "settings: %s\n", e.what());
        return 1;
    }
    return 0;
}
