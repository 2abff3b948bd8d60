#include "app/Brenlow_sty.h"

#include "fun/tk/interp.h"

namespace Brenlow_sty {

tk::Obj SetupStyle() {
    // Asking for the theme in use loads the themed widget set's style engine.
    tk::Call({"ttk::style", "theme", "use"});
    return tk::Obj("ttk::style");
}

}  // namespace Brenlow_sty
