// The program's entry: the root window, the firmware form on it, and the event loop until the
// window is closed.
#include <tk.h>

#include <cstdio>
#include <exception>

#include "app/Brenlow.h"
#include "tk/interp.h"

int main(int argc, char** argv) {
    try {
        tk::Interp interp(argc > 0 ? argv[0] : nullptr);
        Brenlow form(tk::Obj("."));
        Tk_MainLoop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Brenlow: %s\n", e.what());
        return 1;
    }
    return 0;
}
