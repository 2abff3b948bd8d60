// A named Tk font, deleted when its holder lets go (widgets using it keep their look).
#pragma once

#include <initializer_list>
#include <string>

#include "tk/obj.h"

namespace tk {

class Font {
public:
    // Creates a font with a new unique name and the given option words (-family, -size, ...).
    explicit Font(std::initializer_list<Obj> options);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const std::string& name() const noexcept { return name_; }

private:
    std::string name_;
    Tcl_Interp* interp_;
};

}  // namespace tk
