/// @file
/// The process's one Tcl interpreter with Tk loaded, and calls into it as object vectors.
///
/// Every call goes through Tcl_EvalObjv with each word a separate Tcl value, so data (texts, paths,
/// option values) is never parsed as script. A failing call throws tk::Error with Tcl's message.
#pragma once

#include <tcl.h>

#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>

#include "fun/base/failure.h"
#include "fun/tk/obj.h"

namespace tk {

/// The toolkit refused a call; the message is Tcl's. One of the runtime's failures (Fun::Failure).
class Error : public std::runtime_error, public Fun::Failure {
public:
    using std::runtime_error::runtime_error;
    /// Tcl's message.
    const char* what() const noexcept override { return std::runtime_error::what(); }
};

/// Whether a program's windows take typed text (entries, text widgets, input boxes).
enum class TypedText {
    Taken,     ///< they do: the toolkit opens the X input method whole, with its compose table
    NotTaken,  ///< they take none: on X11 the input method starts without the compose table
};

/// The process's one interpreter, with Tk and its root window "."; made by the program's entry
/// before any other call, and gone with it.
class Interp {
public:
    /// Creates the interpreter, loads Tcl and Tk (the root window "." exists afterwards), sends
    /// background errors to standard error and learns the display's scale (fun/display_scale.h).
    /// argv0 names the program; it may be null. The program's windows may take typed text.
    explicit Interp(const char* argv0 = nullptr);
    /// As Interp(argv0), for a program that says whether its windows take typed text.
    ///
    /// On X11 the toolkit opens the display's input method as it starts, and the input method reads
    /// and parses the locale's whole compose table (the sequences that type accented letters with
    /// dead keys): most of a small program's start-up. A program whose windows take no typed text
    /// (TypedText::NotTaken) starts without it: only while the toolkit opens the display, the compose
    /// table named to the input method ($XCOMPOSEFILE) is the empty /dev/null. The environment is
    /// as it was afterwards, for the program and every process it starts. No effect on Windows.
    Interp(const char* argv0, TypedText typedText);
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    /// The interpreter, for calls of the Tcl C API.
    Tcl_Interp* get() const noexcept { return interp_; }

private:
    Tcl_Interp* interp_ = nullptr;
};

/// The live interpreter; throws tk::Error when there is none.
Tcl_Interp* interp();
/// The live interpreter or null (for destructors that must not throw).
Tcl_Interp* InterpOrNull() noexcept;

/// Throws the interpreter's current result as a tk::Error.
[[noreturn]] void ThrowResult();

/// Runs one command given as words; returns its result.
/// Runs one command given as words (each its own value, never parsed as script) and returns its
/// result; tk::Error with Tcl's message when it fails.
///@{
Obj Call(std::span<const Obj> words);
Obj Call(std::initializer_list<Obj> words);
///@}

/// Runs a script that is a literal of the program, never data.
Obj EvalLiteral(const char* script);

/// The X display connection of the main window (Display*), or null where there is none (Windows).
void* NativeDisplay();

/// Processes events until there are none left (idle tasks included).
void Update();

/// Runs the toolkit's event loop until the last window is gone (the root window closed or
/// destroyed); the program's main loop.
void MainLoop();

}  // namespace tk
