// Standard output and standard error of a window program, which the system starts without any.
#pragma once

namespace platform {

// Sends each of standard output and standard error that has nowhere to go to the console of the
// parent process, when there is one (a window program typed in a command prompt). A stream that
// goes to a pipe, a file or a console already is left as it is. Does nothing where programs always
// get their parent's streams (POSIX).
void UseParentConsoleForMissingOutput();

// The width in columns of the terminal (console) that standard error shows on, or 0 when standard
// error is not a terminal.
int StandardErrorTerminalColumns();

}  // namespace platform
