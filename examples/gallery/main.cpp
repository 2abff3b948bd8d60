// The gallery's entry: the root window, the gallery form on it, and the event loop.
#include <cstdio>
#include <exception>

#include "Gallery.h"
#include "fun/fun.h"
#include "fun/tk/interp.h"

int main(int argc, char** argv) {
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    try {
        gallery::SetProgramDirectory(Fun::ProgramDirectory(argv0));
        tk::Interp interp(argv0);
        Gallery form(tk::Obj("."));
        tk::MainLoop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Gallery: %s\n", e.what());
        return 1;
    }
    return 0;
}
