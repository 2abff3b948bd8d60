#include "Gallery.h"

#include "fun/fun.h"
#include "fun/tk/interp.h"

namespace {

std::filesystem::path g_programDirectory;

tk::Obj SectionFrame(const std::string& path, const char* title, int x, int y, int width, int height) {
    tk::Call({"labelframe", path, "-text", title});
    Fun::SetControlPlace(tk::Obj(path), x, y, width, height);
    return tk::Obj(path);
}

}  // namespace

namespace gallery {

void SetProgramDirectory(const std::filesystem::path& directory) { g_programDirectory = directory; }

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

    const std::string base = root.str() == "." ? "" : root.str();
    const std::string resources = gallery::ResourceDirectory();
    gallery::BuildContentSection(SectionFrame(base + ".content", "Content access", 10, 10, 430, 300), resources);
    gallery::BuildPlacementSection(SectionFrame(base + ".placement", "Placement and shapes", 460, 10, 430, 300),
                                   resources);
    gallery::BuildStyleSection(SectionFrame(base + ".style", "Style files and file helpers", 10, 320, 880, 310),
                               resources);
    Fun::InitElementData(uiName);
}
