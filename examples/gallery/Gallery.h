// The gallery form: a window that shows each capability of the form runtime the way a form author
// uses it. Each capability has a section of its own, built in its own file into a frame of the
// window; the sections register their elements under the form name "Gallery".
#pragma once

#include <filesystem>
#include <string>

#include "fun/tk/obj.h"

class Gallery {
public:
    // Builds the form on `root` (a toplevel) and gives the window its title and size.
    explicit Gallery(tk::Obj root);

    tk::Obj root;
};

namespace gallery {

constexpr const char* kFormName = "Gallery";

// Each section builds its widgets inside `frame` (an empty frame of the gallery window) and
// registers them under kFormName. `resourceDir` holds the gallery's sample files.
void BuildContentSection(const tk::Obj& frame, const std::string& resourceDir);
void BuildPlacementSection(const tk::Obj& frame, const std::string& resourceDir);
void BuildStyleSection(const tk::Obj& frame, const std::string& resourceDir);

// Gives a list box a scroll bar along its right edge, there only while some of its items are out of
// view.
void ScrollWhenNeeded(const tk::Obj& listBox);

// The folder of the gallery's sample files: "gallery-resources" beside the program, as UTF-8.
void SetProgramDirectory(const std::filesystem::path& directory);
std::string ResourceDirectory();

}  // namespace gallery
