// Probes window regions, the taskbar step and the window controller in the Windows build (run under
// Wine by test_wine_shapes.py).
//
//   shape_probe
//       Prints one line per finding and ends:
//         region <w> <h> <we> <he> system=<rects> computed=<rects>
//         toplevel <w> <h> <we> <he> frame=<rects> content=<rects> computed=<rects>
//         exstyle before=<hex> after=<hex>
//         state <wm state after the taskbar step>
//       A rectangle list is "x,y,w,h;..." as the system reports a window's region, against the region
//       the runtime computes for X11 from the same arguments. "toplevel" lines are a borderless
//       toplevel rounded by ShowRoundedRectangle, read back on its frame (`wm frame`) and on its
//       content window (`winfo id`), at its first size and after two resizes.
//
//   shape_probe window <bordersize> <ellipse> <command file>
//       Shows a borderless toplevel of 400 x 300 at +100+100 with a window controller, its corners
//       rounded by ShowRoundedRectangle, a canvas and a Close button, and reports on standard output:
//         ready                      the window is shown (after the taskbar step)
//         state <w> <h> <x> <y> region=ok|bad frame=<rects>
//                                    after each change of the window's geometry, and on "report"
//         event <what>               pointer events and crossings, for the record
//         bgerror <message>          a background error
//         closed                     the window is gone
//       It takes commands from the command file, one a line as they are appended to it: "reset" (the
//       window anew, as at the start), "report", "quit". It ends on "quit" or after ten minutes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/taskbar.h"
#include "platform/window_shape.h"
#include "fun/fun.h"
#include "fun/tk/command.h"
#include "fun/tk/interp.h"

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

platform::NativeWindow Native(const tk::Obj& widget) {
    return static_cast<platform::NativeWindow>(tk::Call({"winfo", "id", widget}).toInt());
}

platform::NativeWindow Frame(const tk::Obj& toplevel) {
    return static_cast<platform::NativeWindow>(tk::Call({"wm", "frame", toplevel}).toInt());
}

int Size(const tk::Obj& widget, const char* what) { return static_cast<int>(tk::Call({"winfo", what, widget}).toInt()); }

void Line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

int Probes() {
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
        std::printf("region %d %d %d %d system=%s computed=%s\n", c.width, c.height, c.ellipseWidth, c.ellipseHeight,
                    Text(system).c_str(), Text(computed).c_str());
    }

    // A rounded toplevel: the region on its frame, and again after each resize.
    tk::EvalLiteral("toplevel .t -background green; wm overrideredirect .t 1; wm geometry .t 300x200+500+60; update");
    const tk::Obj top(".t");
    Fun::ShowRoundedRectangle(top, 30, 24);
    for (const char* geometry : {"", "360x240+500+60", "250x150+520+80"}) {
        if (*geometry != '\0') {
            tk::Call({"wm", "geometry", top, geometry});
            tk::Call({"update"});
            Pump(100);
        }
        const int width = Size(top, "width"), height = Size(top, "height");
        std::printf("toplevel %d %d 30 24 frame=%s content=%s computed=%s\n", width, height,
                    Text(Rows(platform::WindowRegion(nullptr, Frame(top)))).c_str(),
                    Text(Rows(platform::WindowRegion(nullptr, Native(top)))).c_str(),
                    Text(Rows(platform::RoundRectRegion(0, 0, width, height, 30, 24))).c_str());
    }

    const std::uint64_t before = platform::FrameExtendedStyle(Native(".w"));
    Fun::WindowDraggable::Attach(tk::Obj(".w"));
    Pump(300);
    const std::uint64_t after = platform::FrameExtendedStyle(Native(".w"));
    std::printf("exstyle before=%llx after=%llx\n", static_cast<unsigned long long>(before),
                static_cast<unsigned long long>(after));
    std::printf("state %s\n", tk::Call({"wm", "state", ".w"}).str().c_str());
    std::fflush(stdout);
    return 0;
}

// The interactive window of "shape_probe window".
class ProbeWindow {
public:
    ProbeWindow(int bordersize, int ellipse, std::string commandFile)
        : bordersize_(bordersize), ellipse_(ellipse), commandFile_(std::move(commandFile)) {
        report_ = std::make_unique<tk::Command>([this](std::span<Tcl_Obj* const>) {
            Report();
            return tk::Obj();
        });
        poll_ = std::make_unique<tk::Command>([this](std::span<Tcl_Obj* const>) {
            Poll();
            return tk::Obj();
        });
        log_ = std::make_unique<tk::Command>([](std::span<Tcl_Obj* const> args) {
            std::string text;
            for (Tcl_Obj* word : args) {
                if (!text.empty()) text += ' ';
                text += tk::Obj::Borrow(word).str();
            }
            Line(text);
            return tk::Obj();
        });
        // Background errors and pointer events are printed; commands come line by line.
        tk::Call({"interp", "bgerror", "", tk::Call({"list", "apply", "{message options} {" + log_->name() +
                                                                           " bgerror $message}"})});
        tk::Call({"bind", "all", "<Enter>", log_->name() + " event Enter %W d=%d m=%m s=%s %X %Y"});
        tk::Call({"bind", "all", "<Leave>", log_->name() + " event Leave %W d=%d m=%m s=%s %X %Y"});
        tk::Call({"bind", "all", "<ButtonPress-1>", log_->name() + " event Press %W %X %Y"});
        tk::Call({"bind", "all", "<ButtonRelease-1>", log_->name() + " event Release %W %X %Y"});
        tk::Call({"after", 50, poll_->name()});
        Open();
    }

    bool done() const { return done_; }

private:
    void Open() {
        tk::EvalLiteral("toplevel .w -background #2080c0; wm overrideredirect .w 1; wm geometry .w 400x300+100+100;"
                        "canvas .w.c -background white -highlightthickness 0;"
                        "place .w.c -x 50 -y 50 -width 100 -height 80;"
                        "button .w.close -text Close -command {destroy .w}; place .w.close -x 200 -y 50 -width 120 "
                        "-height 40; update");
        const tk::Obj window(".w");
        tk::Call({"bind", window, "<Configure>", "+after cancel " + report_->name() + "; after 30 " + report_->name()});
        tk::Call({"bind", window, "<Destroy>", "+if {\"%W\" eq \".w\"} {" + log_->name() + " closed}"});
        Fun::WindowDraggable::Attach(window, bordersize_, "#444444");
        Pump(100);
        for (int i = 0; i < 100 && !tk::Call({"winfo", "viewable", window}).toBool(); ++i) Pump(10);
        Fun::ShowRoundedRectangle(window, ellipse_, ellipse_);
        tk::Call({"update"});
        Line("ready");
    }

    void Report() {
        const tk::Obj window(".w");
        if (!tk::Call({"winfo", "exists", window}).toBool()) return;
        const int width = Size(window, "width"), height = Size(window, "height");
        const auto frame = Rows(platform::WindowRegion(nullptr, Frame(window)));
        const bool ok = frame == Rows(platform::RoundRectRegion(0, 0, width, height, ellipse_, ellipse_));
        Line("state " + std::to_string(width) + " " + std::to_string(height) + " " +
             std::to_string(Size(window, "x")) + " " + std::to_string(Size(window, "y")) +
             (ok ? " region=ok" : " region=bad") + " frame=" + Text(frame));
    }

    // Runs the commands appended to the command file since the last look, every 50 ms.
    void Poll() {
        std::string unread;  // from the first line not yet taken
        if (std::FILE* file = std::fopen(commandFile_.c_str(), "rb")) {
            std::fseek(file, static_cast<long>(read_), SEEK_SET);
            char buffer[256];
            while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) unread.append(buffer, n);
            std::fclose(file);
        }
        size_t start = 0, end;
        while ((end = unread.find('\n', start)) != std::string::npos) {
            std::string line = unread.substr(start, end - start);
            read_ += end + 1 - start;
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Command(line);
        }
        if (std::chrono::steady_clock::now() - started_ > std::chrono::minutes(10)) done_ = true;
        if (!done_) tk::Call({"after", 50, poll_->name()});
    }

    void Command(const std::string& line) {
        if (line == "reset") {
            tk::EvalLiteral("catch {destroy .w}");
            Open();
        } else if (line == "report") {
            Report();
        } else if (line == "quit") {
            done_ = true;
        }
    }

    int bordersize_;
    int ellipse_;
    std::string commandFile_;
    size_t read_ = 0;  // bytes of the command file taken so far
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    bool done_ = false;
    std::unique_ptr<tk::Command> report_, poll_, log_;
};

int Window(int bordersize, int ellipse, const char* commandFile) {
    ProbeWindow probe(bordersize, ellipse, commandFile);
    while (!probe.done()) Tcl_DoOneEvent(0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        tk::Interp interp(argv[0]);
        if (argc == 5 && std::string(argv[1]) == "window") {
            tk::Call({"wm", "withdraw", "."});
            return Window(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
        }
        return Probes();
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
}
