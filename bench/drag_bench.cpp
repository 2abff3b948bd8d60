// The window controller's drag steps against bare geometry requests.
//
// A step is one pointer motion with button 1 held, dispatched by the toolkit (`event generate`) to
// the controller's binding. It is timed twice over: in the program, until its layout is done and
// its requests are sent (`update idletasks`); and to the screen, as a user meets it, until the X
// server is through with them (a round trip) and the events that come back are handled and the
// window redrawn (`update`). Its floor is the same sequence with a bare `wm geometry` of the same
// change in place of the event, on a second window like the first that has no controller. Three
// kinds, each against its floor:
//   resize, edge    a drag on the right strip: one pixel wider, one narrower, in turn
//   resize, corner  a drag on the bottom-right corner: both sides at once
//   move            a drag on the window's background: one pixel right, one left
// The controller's steps and their floors alternate within one run; the medians and their ratios
// are reported, and for the record the controller's own time per step (the event to the handler's
// return).
//
//   drag_bench <steps> [edge|corner|move]   (all three kinds unless one is named, e.g. to profile it)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fun/fun.h"
#include "fun/tk/interp.h"

// Xlib's macros (None, Bool, ...) after the program's own headers.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Settle() {
    const auto end = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < end) tk::Update();
}

// The rest of a step after its request: the layout, then (timed apart) the server, the events back
// and the redraw.
void Layout() { tk::Call({"update", "idletasks"}); }
void ToTheScreen() {
    XSync(static_cast<Display*>(tk::NativeDisplay()), False);
    tk::Update();
}

double Micros(Clock::time_point start) { return std::chrono::duration<double, std::micro>(Clock::now() - start).count(); }

struct Kind {
    const char* name;
    std::function<void()> prepare;           // the pointer on its place, button 1 down
    std::function<void(int i)> step;         // the controller's step i
    std::function<std::string(int i)> bare;  // the geometry the bare window's step i requests
};

}  // namespace

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::string only = argc > 2 ? argv[2] : "";
    tk::Interp interp(argv[0]);
    tk::EvalLiteral("wm withdraw .; toplevel .w -background #2080c0; wm overrideredirect .w 1;"
                    "wm geometry .w 400x300+100+100; toplevel .b -background #2080c0; wm overrideredirect .b 1;"
                    "wm geometry .b 400x300+600+100; update");
    auto controller = Fun::WindowDraggable::Attach(tk::Obj(".w"));
    Settle();
    auto press = [&](const tk::Obj& target, int rootX, int rootY) {
        tk::Call({"event", "generate", target, "<ButtonPress-1>", "-rootx", rootX, "-rooty", rootY});
        if (!controller.lock()->x) {
            std::fprintf(stderr, "drag_bench: the press did not reach %s\n", target.str().c_str());
            std::exit(1);
        }
    };
    auto release = [&](const tk::Obj& target) {
        tk::Call({"event", "generate", target, "<ButtonRelease-1>", "-rootx", 0, "-rooty", 0});
        tk::Call({"wm", "geometry", ".w", "400x300+100+100"});
        Settle();
    };
    auto motion = [](const tk::Obj& target, int rootX, int rootY) {
        tk::Call({"event", "generate", target, "<B1-Motion>", "-rootx", rootX, "-rooty", rootY});
    };
    // Even steps one pixel out, odd steps back: every step changes the geometry.
    auto delta = [](int i) { return i % 2 == 0 ? 1 : 0; };

    tk::Obj right, bottom;
    const Kind kinds[] = {
        {"resize, edge",
         [&] {
             // A hover on the right edge shows the strip in edge mode; the press on it stores the pointer.
             tk::Call({"event", "generate", ".w", "<Motion>", "-x", 397, "-y", 150, "-rootx", 497, "-rooty", 250});
             right = controller.lock()->right_drag;
             Settle();
             press(right, 497, 250);
         },
         [&](int i) { motion(right, 497 + delta(i), 250); },
         [&](int i) { return Fun::GeometryString(400 + delta(i), 300, 600, 100); }},
        {"resize, corner",
         [&] {
             // On the bottom strip near the right end, the bottom-right corner becomes active.
             tk::Call({"event", "generate", ".w", "<Motion>", "-x", 200, "-y", 297, "-rootx", 300, "-rooty", 397});
             bottom = controller.lock()->bottom_drag;
             Settle();
             tk::Call({"event", "generate", bottom, "<Motion>", "-rootx", 497, "-rooty", 397});
             Settle();
             press(bottom, 497, 397);
         },
         [&](int i) { motion(bottom, 497 + delta(i), 397 + delta(i)); },
         [&](int i) { return Fun::GeometryString(400 + delta(i), 300 + delta(i), 600, 100); }},
        {"move",
         [&] { press(tk::Obj(".w"), 300, 250); },
         [&](int i) { motion(tk::Obj(".w"), 300 + delta(i), 250); },
         [&](int i) { return Fun::GeometryString(400, 300, 600 + delta(i), 100); }},
    };

    for (const Kind& kind : kinds) {
        if (!only.empty() && std::string(kind.name).find(only) == std::string::npos) continue;
        kind.prepare();
        std::vector<double> controllerProgram, controllerScreen, bareProgram, bareScreen, handler;
        for (int i = 0; i < 2 * steps; ++i) {
            if (i % 2 == 0) {
                const auto start = Clock::now();
                kind.step(i / 2);
                handler.push_back(Micros(start));
                Layout();
                controllerProgram.push_back(Micros(start));
                ToTheScreen();
                controllerScreen.push_back(Micros(start));
            } else {
                const std::string geometry = kind.bare(i / 2);
                const auto start = Clock::now();
                tk::Call({"wm", "geometry", ".b", geometry});
                Layout();
                bareProgram.push_back(Micros(start));
                ToTheScreen();
                bareScreen.push_back(Micros(start));
            }
        }
        release(kind.name[0] == 'm' ? tk::Obj(".w") : kind.name[8] == 'e' ? right : bottom);
        const double cp = Median(controllerProgram), bp = Median(bareProgram);
        const double cs = Median(controllerScreen), bs = Median(bareScreen);
        std::printf("%s (median of %d, interleaved): in the program %.1f us against %.1f us, ratio %.2f; "
                    "to the screen %.1f us against %.1f us, ratio %.2f; the controller's own time %.1f us\n",
                    kind.name, steps, cp, bp, cp / bp, cs, bs, cs / bs, Median(handler));
    }
    return 0;
}
