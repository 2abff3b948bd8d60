// A C++ callable registered as a Tcl command for as long as its owner holds it.
//
// The callable gets the command's words after the name. An exception thrown by it never crosses into
// Tcl: it becomes the command's error, which an event-loop caller reports on standard error.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "tk/obj.h"

namespace tk {

// The one boundary between C++ and Tcl: runs `call` and sets the interpreter's result to what it
// returns (TCL_OK), or to the message of an exception it threw (TCL_ERROR). No exception leaves.
int InvokeAtBoundary(Tcl_Interp* ip, const std::function<Obj()>& call) noexcept;

class Command {
public:
    using Fn = std::function<Obj(std::span<Tcl_Obj* const> args)>;

    // Registers fn under a new unique name.
    explicit Command(Fn fn);
    // Registers fn under the given (fully qualified) name.
    Command(std::string name, Fn fn);
    ~Command();
    Command(Command&&) noexcept = default;
    Command& operator=(Command&&) noexcept = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    const std::string& name() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tk
