// Probes the window region and the taskbar step in the Windows build (run under Wine by
// test_wine_shapes.py). Prints one line per finding:
//   region <w> <h> <we> <he> system=<rects> computed=<rects>
//   exstyle before=<hex> after=<hex>
//   state <wm state after the taskbar step>
// A rectangle list is "x,y,w,h;..." as the system reports the control's region, against the
// region the runtime computes for X11 from the same arguments.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/taskbar.h"
#include "platform/window_shape.h"
#include "runtime/Fun.h"
#include "tk/interp.h"

namespace {

std::string Text(const std::vector<platform::RegionRect>& rects) {
    std::string text;
    for (const auto& r : rects) {
        text += std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
                std::to_string(r.height) + ";";
    }
    return text;
}

// The system's region as one rectangle per row, so that bands cut differently compare equal.
std::vector<platform::RegionRect> Rows(const std::vector<platform::RegionRect>& rects) {
    std::vector<platform::RegionRect> rows;
    for (const auto& r : rects) {
        for (int y = r.y; y < r.y + r.height; ++y) {
            if (!rows.empty() && rows.back().y + rows.back().height == y && rows.back().x == r.x &&
                rows.back().width == r.width) {
                ++rows.back().height;
            } else {
                rows.push_back({r.x, y, r.width, 1});
            }
        }
    }
    return rows;
}

void Pump(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) tk::Update();
}

platform::NativeWindow Native(const char* widget) {
    return static_cast<platform::NativeWindow>(tk::Call({"winfo", "id", widget}).toInt());
}

}  // namespace

int main(int, char** argv) {
    try {
        tk::Interp interp(argv[0]);
        tk::EvalLiteral("wm withdraw .; toplevel .w -background blue; wm overrideredirect .w 1;"
                        "wm geometry .w 420x320+60+60; frame .w.f -background red; update");
        struct Case {
            int width, height, ellipseWidth, ellipseHeight;
        };
        const Case cases[] = {{200, 100, 20, 20}, {120, 80, 31, 9},  {64, 48, 2, 2},    {50, 30, 200, 200},
                              {300, 40, 60, 39},  {17, 91, 16, 90}, {400, 300, 25, 13}, {60, 40, 1, 1}};
        for (const Case& c : cases) {
            tk::Call({"place", ".w.f", "-x", 5, "-y", 5, "-width", c.width, "-height", c.height});
            tk::Call({"update"});
            Fun::ShowRoundedRectangle(tk::Obj(".w.f"), c.ellipseWidth, c.ellipseHeight);
            const auto system = Rows(platform::WindowRegion(nullptr, Native(".w.f")));
            const auto computed =
                Rows(platform::RoundRectRegion(0, 0, c.width, c.height, c.ellipseWidth, c.ellipseHeight));
            std::printf("region %d %d %d %d system=%s computed=%s\n", c.width, c.height, c.ellipseWidth,
                        c.ellipseHeight, Text(system).c_str(), Text(computed).c_str());
        }
        const std::uint64_t before = platform::FrameExtendedStyle(Native(".w"));
        Fun::WindowDraggable::Attach(tk::Obj(".w"));
        Pump(300);
        const std::uint64_t after = platform::FrameExtendedStyle(Native(".w"));
        std::printf("exstyle before=%llx after=%llx\n", static_cast<unsigned long long>(before),
                    static_cast<unsigned long long>(after));
        std::printf("state %s\n", tk::Call({"wm", "state", ".w"}).str().c_str());
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
    return 0;
}
