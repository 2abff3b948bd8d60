/// @file
/// A named Tk font, deleted when its holder lets go (widgets using it keep their look).
#pragma once

#include <initializer_list>
#include <string>

#include "fun/tk/obj.h"

namespace tk {

/// A named Tk font, deleted with its holder.
class Font {
public:
    /// Creates a font with a new unique name and the given option words (-family, -size, ...).
    explicit Font(std::initializer_list<Obj> options);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    /// The font's name, to give a widget's -font option.

    const std::string& name() const noexcept { return name_; }

private:
    std::string name_;
    Tcl_Interp* interp_;
};

}  // namespace tk
