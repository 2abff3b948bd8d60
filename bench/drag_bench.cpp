// One resize step of the window controller against a bare geometry request.
//
// A resize step is a synthetic <B1-Motion> on the right-hand strip, dispatched by the toolkit
// (`event generate`) to the controller's handler: it reads the window's geometry, requests the new
// one and places the strip again. The floor is the same number of bare `wm geometry` requests of
// the same sizes. Both are timed once as requests only and once with the request applied to the
// window (`update idletasks`), alternately in one run; medians per step are reported.
//
//   drag_bench <steps>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/Fun.h"
#include "tk/interp.h"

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

}  // namespace

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : 1000;
    tk::Interp interp(argv[0]);
    tk::EvalLiteral("wm withdraw .; toplevel .w; wm geometry .w 400x300+100+100; update");
    auto controller = Fun::WindowDraggable::Attach(tk::Obj(".w"));
    Settle();
    // Hover on the right edge: the strip appears in edge mode; a press on it stores the pointer.
    tk::Call({"event", "generate", ".w", "<Motion>", "-x", 397, "-y", 150, "-rootx", 497, "-rooty", 250});
    const tk::Obj strip = controller.lock()->right_drag;
    Settle();  // the strip takes events once it is mapped
    tk::Call({"event", "generate", strip, "<ButtonPress-1>", "-rootx", 497, "-rooty", 250});
    if (!controller.lock()->x) {
        std::fprintf(stderr, "drag_bench: the press did not reach the strip\n");
        return 1;
    }

    for (bool apply : {false, true}) {
        std::vector<double> resize, bare;
        int rootX = 497;
        for (int i = 0; i < steps; ++i) {
            // Alternately one pixel wider and one narrower, so that every step changes the size.
            rootX += (i % 2 == 0) ? 1 : -1;
            const auto start = Clock::now();
            tk::Call({"event", "generate", strip, "<B1-Motion>", "-rootx", rootX, "-rooty", 250});
            if (apply) tk::Call({"update", "idletasks"});
            resize.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            tk::Update();
        }
        for (int i = 0; i < steps; ++i) {
            const std::string geometry = Fun::GeometryString(i % 2 == 0 ? 401 : 400, 300, 100, 100);
            const auto start = Clock::now();
            tk::Call({"wm", "geometry", ".w", geometry});
            if (apply) tk::Call({"update", "idletasks"});
            bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            tk::Update();
        }
        const double r = Median(resize), b = Median(bare);
        std::printf("%s: resize step %.1f us, bare wm geometry %.1f us, ratio %.2f (median of %d)\n",
                    apply ? "request applied (update idletasks)" : "request only", r, b, r / b, steps);
    }
    return 0;
}
