// A global Tcl variable of one kind (string, integer, boolean) that widgets can be linked to by name.
// It is unset when its holder lets go.
#pragma once

#include <string>

#include "tk/obj.h"

namespace tk {

class Variable {
public:
    enum class Kind { String, Int, Bool };

    // Creates a variable with a new unique name holding its kind's initial value: "", 0 or false.
    explicit Variable(Kind kind);
    ~Variable();
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

    Kind kind() const noexcept { return kind_; }
    const std::string& name() const noexcept { return name_; }

    void set(const Obj& value);
    // The variable's current value as Tcl holds it; throws tk::Error when it does not exist.
    Obj get() const;

private:
    Kind kind_;
    std::string name_;
    Tcl_Interp* interp_;
};

}  // namespace tk
