// Standard output and standard error of a window program, which the system starts without any.
#pragma once

#include <string_view>

namespace platform {

// Sends each of standard output and standard error that has nowhere to go to the console of the
// parent process, when there is one (a window program typed in a command prompt). A stream that
// goes to a pipe, a file or a console already is left as it is. Does nothing where programs always
// get their parent's streams (POSIX).
void UseParentConsoleForMissingOutput();

// The width in columns of the terminal (console) that standard error shows on, or 0 when standard
// error is not a terminal.
int StandardErrorTerminalColumns();

// Opens the null device on each of standard input, output and error that is not open (POSIX; a
// program started with them closed), so that no file the program opens later becomes one of them
// and receives what is meant for them. Called first thing by the programs.
void OpenMissingStandardDescriptors();

// Writes all of `bytes` to standard output, below the C library's buffers; false when it could not
// (the reader has gone).
bool WriteStandardOutput(std::string_view bytes);

}  // namespace platform
