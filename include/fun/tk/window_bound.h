/// @file
/// Commands and timers bound to the life of a window.
///
/// A window command is a C++ callable registered as a Tcl command for exactly as long as its window
/// lives: it is deleted when the window is destroyed (the window's own destruction, after its
/// children's), and the callable with everything it holds is freed once no call of it is running
/// any more. A handler that destroys its own window therefore finishes on live objects, and no
/// event reaches the callable after the window has gone.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "fun/tk/obj.h"

namespace tk {

/// A command bound to a window's life: the command's words after its name in, its result out.
using WindowCommandFn = std::function<Obj(std::span<Tcl_Obj* const> args)>;

/// Registers fn under a new unique name tied to `window` (the path of an existing window) and
/// returns the name. An exception thrown by fn becomes the command's Tcl error.
std::string CreateWindowCommand(const Obj& window, WindowCommandFn fn);

/// The first words of a binding script's command that calls the window command `command` with the
/// words that follow (the program's own words and % substitutions, never data), and does nothing,
/// with an empty result, once `command` is gone. Tk runs every binding an event matched, in the order
/// of the window's binding tags, even after an earlier one destroyed the window: a Close button's
/// command destroys the toplevel, and the toplevel's own <ButtonRelease-1> binding still comes after
/// the button's. The words name a command of this layer, so the check costs one look-up.
std::string GuardedCall(const std::string& command);

/// Runs `action` once, `milliseconds` from now, unless `window` is destroyed first; then it never
/// runs and is freed. An exception thrown by the action is reported as a background error.
void AfterWhileWindowLives(const Obj& window, int milliseconds, std::function<void()> action);

/// Runs `action` with the window's new width and height each time its size changes (its own
/// ConfigureNotify with a size other than the last one seen), for as long as the window lives. Tcl
/// bindings of the window are not touched. An exception thrown by the action is reported as a
/// background error.
void OnResizeWhileWindowLives(const Obj& window, std::function<void(int width, int height)> action);

/// Runs `action` with the pointer's root coordinates and the modifier state each time the pointer
/// comes into `window` from outside it (an Enter event of the window itself, whatever its detail but
/// NotifyInferior: not a return from one of its children), before the window's bindings, for as long
/// as the window lives. Tcl bindings are not touched. An exception thrown by the action is reported
/// as a background error.
void OnPointerEntryWhileWindowLives(const Obj& window, std::function<void(int rootX, int rootY, unsigned state)> action);

/// For a widget that repaints the whole of its window each time the toolkit moves or resizes it (a
/// label or a button does): an exposure of the window that such a repaint, asked for after the
/// exposure arose, covers already is dropped before the widget sees it, so that a window moved on
/// every step of a drag is painted once a step rather than twice. Only exposures are affected, and
/// only those the X server reports; elsewhere (Windows) the widget keeps repainting on each one. For
/// as long as the window lives.
void SkipCoveredRepaints(const Obj& window);

/// A window's position and size as `winfo x`, `winfo y`, `winfo width` and `winfo height` report
/// them, read straight from the toolkit. Throws tk::Error for a path that names no window.
struct WindowBox {
    int x = 0;       ///< winfo x
    int y = 0;       ///< winfo y
    int width = 0;   ///< winfo width
    int height = 0;  ///< winfo height
};
/// The WindowBox of `window`.
WindowBox BoxOf(const Obj& window);

/// The window's class, as `winfo class` reports it. Throws tk::Error for a path that names no window.
std::string ClassOf(const Obj& window);

}  // namespace tk
