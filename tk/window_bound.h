// Commands and timers bound to the life of a window.
//
// A window command is a C++ callable registered as a Tcl command for exactly as long as its window
// lives: it is deleted when the window is destroyed (the window's own destruction, after its
// children's), and the callable with everything it holds is freed once no call of it is running
// any more. A handler that destroys its own window therefore finishes on live objects, and no
// event reaches the callable after the window has gone.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "tk/obj.h"

namespace tk {

using WindowCommandFn = std::function<Obj(std::span<Tcl_Obj* const> args)>;

// Registers fn under a new unique name tied to `window` (the path of an existing window) and
// returns the name. An exception thrown by fn becomes the command's Tcl error.
std::string CreateWindowCommand(const Obj& window, WindowCommandFn fn);

// Runs `action` once, `milliseconds` from now, unless `window` is destroyed first; then it never
// runs and is freed. An exception thrown by the action is reported as a background error.
void AfterWhileWindowLives(const Obj& window, int milliseconds, std::function<void()> action);

}  // namespace tk
