/*
 * Creates a uniquely named Tk font and deletes it again if the interpreter that made it is still
 * the live one.
 */
#include "fun/tk/font.h"

#include <vector>

#include "fun/tk/interp.h"

namespace tk {

Font::Font(std::initializer_list<Obj> options) : interp_(interp()) {
    static unsigned long counter = 0;
    name_ = "tkcxxFont" + std::to_string(++counter);
    std::vector<Obj> words{"font", "create", name_};
    words.insert(words.end(), options.begin(), options.end());
    Call(words);
}

Font::~Font() {
    if (InterpOrNull() != interp_) return;
    Obj words[] = {"font", "delete", name_};
    Tcl_Obj* objv[] = {words[0].get(), words[1].get(), words[2].get()};
    // Evaluated directly because Call would throw, which a destructor must not do.
    if (Tcl_EvalObjv(interp_, 3, objv, TCL_EVAL_GLOBAL) != TCL_OK) Tcl_ResetResult(interp_);
}

}  // namespace tk
