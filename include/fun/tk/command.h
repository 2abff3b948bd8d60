/// @file
/// A C++ callable registered as a Tcl command for as long as its owner holds it.
///
/// The callable gets the command's words after the name. An exception thrown by it never crosses into
/// Tcl: it becomes the command's error, which an event-loop caller reports on standard error.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "fun/tk/obj.h"

namespace tk {

/// The one boundary between C++ and Tcl: runs `call` and sets the interpreter's result to what it
/// returns (TCL_OK), or to the message of an exception it threw (TCL_ERROR). No exception leaves.
int InvokeAtBoundary(Tcl_Interp* ip, const std::function<Obj()>& call) noexcept;

/// A C++ callable registered as a Tcl command; the command is deleted with its holder. An exception
/// out of the callable becomes a Tcl error (the event loop reports it and goes on).
class Command {
public:
    /// The callable: the command's words after its name in, the command's result out.
    using Fn = std::function<Obj(std::span<Tcl_Obj* const> args)>;

    /// Registers fn under a new unique name.
    explicit Command(Fn fn);
    /// Registers fn under the given (fully qualified) name.
    Command(std::string name, Fn fn);
    ~Command();
    /// Moved, never copied: one holder deletes the command.
    ///@{
    Command(Command&&) noexcept = default;
    Command& operator=(Command&&) noexcept = default;
    ///@}
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    /// The command's name, to give a widget's -command option.
    const std::string& name() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tk
