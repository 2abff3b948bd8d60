/*
 * Builds the gallery window: the constructor resets the form's tables, registers the form and its
 * root, then hands a titled frame to each section builder and finishes with InitElementData. The
 * sections find their sample files through a program directory kept in a global, so
 * SetProgramDirectory has to run before a Gallery is constructed. ScrollWhenNeeded is shared by
 * the sections and keeps its callbacks in a second global, beyond the call that made them.
 */
#include "Gallery.h"

#include <memory>
#include <vector>

#include "fun/fun.h"
#include "fun/tk/command.h"
#include "fun/tk/interp.h"

namespace {

std::filesystem::path g_programDirectory;
std::vector<std::unique_ptr<tk::Command>> g_scrollCommands;

tk::Obj SectionFrame(const std::string& path, const char* title, int x, int y, int width, int height) {
    tk::Call({"labelframe", path, "-text", title});
    Fun::SetControlPlace(tk::Obj(path), x, y, width, height);
    return tk::Obj(path);
}

}  // namespace

namespace gallery {

void SetProgramDirectory(const std::filesystem::path& directory) { g_programDirectory = directory; }

void ScrollWhenNeeded(const tk::Obj& listBox) {
    const tk::Obj bar(listBox.str() + "_scroll");
    tk::Call({"scrollbar", bar, "-orient", "vertical", "-command", tk::Call({"list", listBox, "yview"}), "-width",
              Fun::ScreenPixels(listBox, 12)});
    // Tk calls this with the visible range as two fractions whenever the view changes. Any other
    // argument count is ignored.
    g_scrollCommands.push_back(std::make_unique<tk::Command>([listBox, bar](std::span<Tcl_Obj* const> args) {
        if (args.size() != 2) return tk::Obj();
        const tk::Obj first = tk::Obj::Borrow(args[0]), last = tk::Obj::Borrow(args[1]);
        tk::Call({bar, "set", first, last});
        // The range 0 to 1 means every item fits, so the bar goes away; 5 of 20 items seen from
        // the top give 0 and 0.25, and it is placed.
        if (first.toDouble() <= 0 && last.toDouble() >= 1) {
            tk::Call({"place", "forget", bar});
        } else {
            tk::Call({"place", bar, "-in", listBox, "-relx", 1, "-rely", 0, "-relheight", 1, "-anchor", "ne"});
            tk::Call({"raise", bar, listBox});
        }
        return tk::Obj();
    }));
    tk::Call({listBox, "configure", "-yscrollcommand", g_scrollCommands.back()->name()});
}

std::string ResourceDirectory() {
    std::u8string text = (g_programDirectory / "gallery-resources").u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace gallery

Gallery::Gallery(tk::Obj rootWindow) {
    const std::string uiName = gallery::kFormName;
    Fun::G_UIElementArray[uiName] = {};
    Fun::G_UIElementUserDataArray[uiName] = {};
    Fun::Register(uiName, "UIClass", Fun::FormRef{this, uiName});
    root = std::move(rootWindow);
    tk::Call({"wm", "title", root, "Fun gallery"});
    Fun::CenterDlg(uiName, root, 900, 640);
    Fun::Register(uiName, "root", root);

    // Children of "." are named ".content", not "..content", so the main window contributes an
    // empty prefix.
    const std::string base = root.str() == "." ? "" : root.str();
    const std::string resources = gallery::ResourceDirectory();
    gallery::BuildContentSection(SectionFrame(base + ".content", "Content access", 10, 10, 430, 300), resources);
    gallery::BuildPlacementSection(SectionFrame(base + ".placement", "Placement and shapes", 460, 10, 430, 300),
                                   resources);
    gallery::BuildStyleSection(SectionFrame(base + ".style", "Style files and file helpers", 10, 320, 880, 310),
                               resources);
    Fun::InitElementData(uiName);
}
