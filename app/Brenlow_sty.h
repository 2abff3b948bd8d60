// The form's themed style set-up.
#pragma once

#include "fun/tk/obj.h"

namespace Brenlow_sty {

// Creates the toolkit's themed style object on the root window and returns it (the style command).
// No style is configured.
tk::Obj SetupStyle();

}  // namespace Brenlow_sty
