// The main form: the firmware window, laid out the form designer's way.
#pragma once

#include <optional>

#include "fun/tk/command.h"
#include "fun/tk/font.h"
#include "fun/tk/obj.h"

class Brenlow {
public:
    // Builds the form on the window `root` (its path name) and registers it and its elements under
    // "Brenlow". When isTKroot is true the window gets the program's title, size and a centred place.
    explicit Brenlow(tk::Obj root, bool isTKroot = true);
    Brenlow(const Brenlow&) = delete;
    Brenlow& operator=(const Brenlow&) = delete;

    tk::Obj root;
    std::optional<tk::Font> Button_4_Ft;
    std::optional<tk::Font> Label_7_Ft;

private:
    std::optional<tk::Command> button4Command_;
};
