/// @file
/// A global Tcl variable of one kind (string, integer, boolean) that widgets can be linked to by name.
/// It is unset when its holder lets go.
#pragma once

#include <string>

#include "fun/tk/obj.h"

/// Xlib (through tk.h) defines Bool as a macro; it must not rename the kind below.
#pragma push_macro("Bool")
#undef Bool

namespace tk {

/// A toolkit variable, linked to widgets by its name (-textvariable, -variable).
class Variable {
public:
    /// What the variable holds, and what get() reads back.
    enum class Kind { String, Int, Bool };

    /// Creates a variable with a new unique name holding its kind's initial value: "", 0 or false.
    explicit Variable(Kind kind);
    ~Variable();
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

    /// Its kind.
    Kind kind() const noexcept { return kind_; }
    /// Its global name, as widget options take it.
    const std::string& name() const noexcept { return name_; }

    /// Sets the variable; tk::Error when a trace (a linked widget) refuses the value.
    void set(const Obj& value);
    /// The variable's current value as Tcl holds it; throws tk::Error when it does not exist.
    Obj get() const;

private:
    Kind kind_;
    std::string name_;
    Tcl_Interp* interp_;
};

}  // namespace tk

#pragma pop_macro("Bool")
