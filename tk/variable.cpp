/*
 * Keeps a uniquely named global Tcl variable for as long as its C++ holder lives, provided the
 * interpreter that made it does too.
 */
#include "fun/tk/variable.h"

#include "fun/tk/interp.h"

namespace tk {

Variable::Variable(Kind kind) : kind_(kind), interp_(interp()) {
    static unsigned long counter = 0;
    name_ = "::tkcxx::var" + std::to_string(++counter);
    set(kind == Kind::String ? Obj("") : kind == Kind::Int ? Obj(0) : Obj(false));
}

Variable::~Variable() {
    if (InterpOrNull() == interp_) Tcl_UnsetVar2(interp_, name_.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

void Variable::set(const Obj& value) {
    // TCL_LEAVE_ERR_MSG puts the reason for a failure in the interpreter's result, where
    // ThrowResult reads it.
    if (Tcl_SetVar2Ex(interp(), name_.c_str(), nullptr, value.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) ==
        nullptr) {
        ThrowResult();
    }
}

Obj Variable::get() const {
    Tcl_Obj* value = Tcl_GetVar2Ex(interp(), name_.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (value == nullptr) ThrowResult();
    return Obj::Borrow(value);
}

}  // namespace tk
