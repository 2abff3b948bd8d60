// Widget options by their exact names.
//
// The toolkit's configure and cget take any unique abbreviation of an option name: "-text" on an
// entry means "-textvariable". Callers that must not guess check the name here first.
#pragma once

#include <string_view>

#include "fun/tk/obj.h"

namespace tk {

// True when `option` (with its dash, such as "-text" or "-bg") is one of the widget's option names
// or short synonyms, letter for letter; throws tk::Error when `widget` is no widget.
bool HasOption(const Obj& widget, std::string_view option);

// Throws the toolkit's own error for an option the widget does not have.
[[noreturn]] void UnknownOption(std::string_view option);

}  // namespace tk
