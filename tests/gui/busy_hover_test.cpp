// Hover looks after a run that kept input out: the real pointer moves (xdotool) while slow work
// runs behind a busy guard, and afterwards each button looks as the pointer's place says.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gui_env.h"
#include "tests/support/pointer_input.h"
#include "fun/tk/background.h"
#include "fun/tk/command.h"
#include "fun/tk/interp.h"

namespace {

// A window at (100, 100) of 420 x 220 with two classic buttons and a themed one, each 150 x 60:
//   .a at (20, 20), .b at (230, 20), .c at (20, 130); the background elsewhere.
class HoverAfterRun : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ResetToolkitState();
        testsupport::Xdotool("mousemove 5 5");
        tk::Call({"wm", "geometry", ".", "420x220+100+100"});
        tk::Call({"button", ".a", "-text", "a", "-command", run_.name()});
        tk::Call({"button", ".b", "-text", "b"});
        tk::Call({"ttk::button", ".c", "-text", "c"});
        for (auto [path, x, y] : {std::tuple{".a", 20, 20}, {".b", 230, 20}, {".c", 20, 130}}) {
            tk::Call({"place", path, "-x", x, "-y", y, "-width", 150, "-height", 60});
        }
        tk::Call({"wm", "deiconify", "."});
        testsupport::Pump(300);
    }
    void TearDown() override { testsupport::Xdotool("mousemove 5 5"); }

    // The screen point at (x, y) of the window.
    static std::string At(int x, int y) {
        return std::to_string(tk::Call({"winfo", "rootx", "."}).toInt() + x) + " " +
               std::to_string(tk::Call({"winfo", "rooty", "."}).toInt() + y);
    }

    // Whether the widget is drawn as hovered: a classic button's state is "active", a themed one
    // has the "hover" state.
    static bool Hovered(const char* path) {
        if (std::string(path) == ".c") return tk::Call({".c", "instate", "hover"}).toBool();
        return tk::Call({path, "cget", "-state"}).str() == "active";
    }

    // What a run does: the pointer goes to each of `moves` in turn (screen points) while the
    // window is busy and takes no input.
    std::vector<std::string> moves_;
    bool ran_ = false;
    tk::Command run_{[this](std::span<Tcl_Obj* const>) {
        tk::BusyGuard busy(tk::Obj("."));
        tk::ServeEventsWhile([&] {
            for (const std::string& to : moves_) {
                (void)std::system(("xdotool mousemove " + to).c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        });
        ran_ = true;
        return tk::Obj();
    }};
};

TEST_F(HoverAfterRun, EachButtonLooksAsThePointersPlaceSays) {
    struct Case {
        const char* what;
        const char* start;  // the button pressed to start the run; "" starts it from a timer
        std::vector<std::pair<int, int>> moves;
        const char* hovered;  // the one button drawn as hovered afterwards; "" for none
    };
    const Case cases[] = {
        {"the pointer stays on the pressed button", ".a", {}, ".a"},
        {"it leaves for the background", ".a", {{200, 190}}, ""},
        {"it leaves the window", ".a", {{700, 600}}, ""},
        {"it goes to another button", ".a", {{300, 50}}, ".b"},
        {"it goes to the themed button", ".a", {{200, 190}, {90, 160}}, ".c"},
        {"it leaves and comes back", ".a", {{200, 190}, {700, 600}, {95, 50}}, ".a"},
        {"it leaves the themed button", ".c", {{200, 190}}, ""},
        {"it comes from outside onto a button", "", {{300, 50}}, ".b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::Xdotool("mousemove " + At(700, 600));
        moves_.clear();
        for (auto [x, y] : c.moves) moves_.push_back(At(x, y));
        ran_ = false;
        const std::string start = c.start;
        if (start == ".a") {
            testsupport::Xdotool("mousemove " + At(95, 50) + " click 1");
        } else if (start == ".c") {
            testsupport::Xdotool("mousemove " + At(95, 160));
            ASSERT_TRUE(Hovered(".c"));
            tk::Call({"after", 0, run_.name()});
        } else {
            tk::Call({"after", 0, run_.name()});
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!ran_ && std::chrono::steady_clock::now() < deadline) testsupport::Pump(20);
        ASSERT_TRUE(ran_);
        testsupport::Pump(300);
        for (const char* widget : {".a", ".b", ".c"}) {
            EXPECT_EQ(Hovered(widget), std::string(widget) == c.hovered) << widget;
        }
    }
}

// The busy cursor comes only once a run has lasted kBusyCursorDelayMs: a short run (a start-up
// check) neither changes the pointer nor loads the cursor; a guard gone before then leaves nothing
// behind that fires later.
TEST(BusyCursor, ComesOnlyForARunThatLasts) {
    testsupport::ResetToolkitState();
    auto serve = [](int ms) { testsupport::Pump(ms); };
    {
        tk::BusyGuard shortRun(tk::Obj("."));
        EXPECT_EQ(tk::Call({"tk", "busy", "status", "."}).str(), "1");
        EXPECT_EQ(tk::Call({"tk", "busy", "cget", ".", "-cursor"}).str(), "");
        serve(tk::BusyGuard::kBusyCursorDelayMs / 3);
        EXPECT_EQ(tk::Call({"tk", "busy", "cget", ".", "-cursor"}).str(), "");
    }
    EXPECT_EQ(tk::Call({"tk", "busy", "status", "."}).str(), "0");
    serve(tk::BusyGuard::kBusyCursorDelayMs + 100);  // the short run's timer must not fire now
    EXPECT_EQ(tk::Call({"tk", "busy", "status", "."}).str(), "0");
    {
        tk::BusyGuard longRun(tk::Obj("."));
        serve(tk::BusyGuard::kBusyCursorDelayMs + 100);
        EXPECT_EQ(tk::Call({"tk", "busy", "cget", ".", "-cursor"}).str(), "watch");
    }
    EXPECT_EQ(tk::Call({"tk", "busy", "status", "."}).str(), "0");
}

}  // namespace
