// The program's entry: the root window, the firmware form on it, and the event loop until the
// window is closed.
#include <tk.h>

#include <cstdio>
#include <exception>

#include "app/Brenlow.h"
#include "app/program.h"
#include "platform/console.h"
#include "platform/log_file.h"
#include "platform/program_directory.h"
#include "tk/interp.h"

int main(int argc, char** argv) {
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    // A file-size limit below the log file's size fails that write; it never ends the program.
    platform::KeepFileSizeLimitFromEndingTheProcess();
    // Started from a command prompt, a window program still prints its log lines there.
    platform::UseParentConsoleForMissingOutput();
    try {
        app::SetProgramDirectory(platform::ThisProgramDirectory(argv0));
        tk::Interp interp(argv0);
        Brenlow form(tk::Obj("."));
        Tk_MainLoop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Brenlow: %s\n", e.what());
        return 1;
    }
    return 0;
}
