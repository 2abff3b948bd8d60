// The window move and resize controller, driven by the real pointer (xdotool) on a virtual screen.
// The same tests run without a window manager (shape_tests) and under openbox (shape_wm_tests,
// built with FUN_TEST_WINDOW_MANAGER), where the taskbar step makes the window a managed one.
//
// The window is 400 x 300 at +100+100 with strips 6 pixels deep; a canvas, a button and a label lie
// on its background. Points are given in the window's coordinates at the start of a gesture.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fun/fun.h"
#include "tests/support/gui_env.h"
#include "tests/support/pointer_input.h"
#include "fun/tk/interp.h"

namespace {

#ifdef FUN_TEST_WINDOW_MANAGER
// openbox runs on the test program's screen for all its tests.
class OpenboxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(openbox_.Start()) << "openbox did not start"; }
    void TearDown() override { openbox_.Stop(); }

private:
    testsupport::Openbox openbox_;
};
const auto* const kOpenbox = ::testing::AddGlobalTestEnvironment(new OpenboxEnvironment);
#endif

using Point = std::pair<int, int>;
constexpr int kLeft = 100, kTop = 100, kWidth = 400, kHeight = 300;

class Draggable : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ResetToolkitState();
        testsupport::Xdotool("mouseup 1 mousemove 5 5");
        Create();
    }
    void TearDown() override { testsupport::Xdotool("mouseup 1 mousemove 5 5"); }

    void Create(int bordersize = 6, const char* color = "#444444") {
        tk::EvalLiteral("catch {destroy .w}; toplevel .w -background #2080c0; wm overrideredirect .w 1;"
                        "wm geometry .w 400x300+100+100;"
                        "canvas .w.c -background white -highlightthickness 0;"
                        "place .w.c -x 50 -y 50 -width 100 -height 80;"
                        "button .w.b -text Button; place .w.b -x 200 -y 50 -width 120 -height 40;"
                        "label .w.l -text Label; place .w.l -x 200 -y 150 -width 120 -height 40; update");
        controller = Fun::WindowDraggable::Attach(tk::Obj(".w"), bordersize, color);
        // The taskbar step withdraws the window after 10 ms and shows it again 10 ms later.
        testsupport::Pump(60);
        for (int i = 0; i < 100 && !(tk::Call({"winfo", "viewable", ".w"}).toBool() && Geometry() == Moved(0, 0, 0, 0));
             ++i) {
            testsupport::Pump(10);
        }
#ifdef FUN_TEST_WINDOW_MANAGER
        // The window manager manages it from then on.
        const std::string frame = std::to_string(testsupport::ToplevelWrapper(".w"));
        auto managed = [&frame] {
            // "_NET_CLIENT_LIST(WINDOW): window id # 0x400003, 0x400010"
            const std::string listed = testsupport::Output("xprop -root _NET_CLIENT_LIST");
            for (size_t at = listed.find("0x"); at != std::string::npos; at = listed.find("0x", at + 2)) {
                if (std::to_string(std::stoul(listed.substr(at), nullptr, 16)) == frame) return true;
            }
            return false;
        };
        for (int i = 0; i < 50 && !managed(); ++i) testsupport::Pump(20);
        ASSERT_TRUE(managed());
#endif
        tk::Call({"update"});
    }

    static std::string Screen(Point p) { return std::to_string(kLeft + p.first) + " " + std::to_string(kTop + p.second); }
    static void MoveTo(Point p) { testsupport::Xdotool("mousemove " + Screen(p)); }
    static void Hover(const std::vector<Point>& points) {
        for (Point p : points) MoveTo(p);
    }
    // Presses button 1 at the last hovered point and moves through `points` with it held.
    static void Drag(const std::vector<Point>& points, bool release = true) {
        testsupport::Xdotool("mousedown 1");
        for (Point p : points) MoveTo(p);
        if (release) testsupport::Xdotool("mouseup 1");
    }

    static std::array<long long, 4> Geometry() {
        tk::Call({"update"});
        return {tk::Call({"winfo", "x", ".w"}).toInt(), tk::Call({"winfo", "y", ".w"}).toInt(),
                tk::Call({"winfo", "width", ".w"}).toInt(), tk::Call({"winfo", "height", ".w"}).toInt()};
    }
    static std::array<long long, 4> Moved(int dx, int dy, int dw, int dh) {
        return {kLeft + dx, kTop + dy, kWidth + dw, kHeight + dh};
    }

    std::shared_ptr<Fun::WindowDraggable> Controller() {
        auto locked = controller.lock();
        EXPECT_TRUE(locked);
        return locked;
    }
    static bool Shown(const tk::Obj& strip) {
        return strip && !tk::Call({"place", "info", strip}).str().empty();
    }
    static std::string Binding(const tk::Obj& strip, const char* pattern) {
        return tk::Call({"bind", strip, pattern}).str();
    }
    static std::string Cursor() { return tk::Call({".w", "cget", "-cursor"}).str(); }

    std::weak_ptr<Fun::WindowDraggable> controller;
};

TEST_F(Draggable, EachGestureGivesItsGeometry) {
    struct Gesture {
        const char* name;
        std::vector<Point> hover;
        std::vector<Point> drag;
        std::array<long long, 4> geometry;
    };
    const Gesture gestures[] = {
        {"background", {{300, 200}}, {{310, 205}, {330, 220}}, Moved(30, 20, 0, 0)},
        {"canvas", {{75, 75}}, {{85, 80}, {105, 95}}, Moved(30, 20, 0, 0)},
        {"button", {{260, 70}}, {{290, 90}}, Moved(0, 0, 0, 0)},
        {"label", {{260, 170}}, {{290, 190}}, Moved(0, 0, 0, 0)},
        {"top edge", {{300, 200}, {300, 3}}, {{300, -7}, {300, -17}}, Moved(0, -20, 0, 20)},
        {"bottom edge", {{300, 200}, {300, 297}}, {{300, 322}}, Moved(0, 0, 0, 25)},
        {"left edge", {{300, 200}, {3, 150}}, {{-17, 150}}, Moved(-20, 0, 20, 0)},
        {"right edge", {{300, 200}, {397, 150}}, {{407, 150}, {427, 150}, {417, 150}}, Moved(0, 0, 20, 0)},
        {"top-left corner", {{300, 200}, {3, 3}, {2, 2}}, {{-8, -13}}, Moved(-10, -15, 10, 15)},
        {"top-right corner", {{300, 200}, {397, 3}, {398, 2}}, {{408, -13}}, Moved(0, -15, 10, 15)},
        {"bottom-left corner", {{300, 200}, {3, 297}, {2, 298}}, {{-8, 313}}, Moved(-10, 0, 10, 15)},
        {"bottom-right corner", {{300, 200}, {397, 297}, {398, 298}}, {{408, 313}}, Moved(0, 0, 10, 15)},
        {"corner from the strip's middle", {{300, 200}, {3, 3}, {2, 2}, {2, 150}}, {{-8, 140}},
         Moved(-10, -10, 10, 10)},
        {"left edge shrinking", {{300, 200}, {3, 150}}, {{53, 150}, {103, 150}}, Moved(100, 0, -100, 0)},
    };
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(g.name);
        Create();
        Hover(g.hover);
        Drag(g.drag);
        EXPECT_EQ(Geometry(), g.geometry);
        testsupport::Xdotool("mousemove 5 5");
    }
}

TEST_F(Draggable, HoveringShowsEdgeStripsAndOnlyThem) {
    auto c = Controller();
    Hover({{300, 200}});
    EXPECT_FALSE(c->top_drag || c->bottom_drag || c->left_drag || c->right_drag);
    EXPECT_EQ(Cursor(), "");
    // The row just below the top strip still shows it, in edge mode, and it stays.
    Hover({{300, 6}});
    ASSERT_TRUE(Shown(c->top_drag));
    EXPECT_NE(Binding(c->top_drag, "<B1-Motion>").find("MoveDragSize_V1"), std::string::npos);
    EXPECT_NE(Binding(c->top_drag, "<Motion>").find("MotionDragBorder"), std::string::npos);
    EXPECT_NE(Binding(c->top_drag, "<Leave>").find("LeaveDragBorder"), std::string::npos);
    EXPECT_EQ(tk::Call({c->top_drag, "cget", "-background"}).str(), "#444444");
    EXPECT_NE(tk::Call({"place", "info", c->top_drag}).str().find("-x 0 -relx 0 -y 0 -rely 0 -width 400"),
              std::string::npos);
    Hover({{300, 150}});
    EXPECT_TRUE(Shown(c->top_drag));
    // The same for the column just right of the left strip.
    Hover({{6, 150}});
    EXPECT_TRUE(Shown(c->left_drag));
    EXPECT_FALSE(c->bottom_drag || c->right_drag);
    EXPECT_EQ(Cursor(), "");
}

TEST_F(Draggable, InANarrowWindowBothSideStripsShow) {
    tk::Call({"wm", "geometry", ".w", "10x300+100+100"});
    tk::Call({"update"});
    auto c = Controller();
    // W - b <= px <= b: the left strip, then the right one.
    Hover({{300, 200}, {5, 150}});
    ASSERT_TRUE(Shown(c->left_drag));
    ASSERT_TRUE(Shown(c->right_drag));
    EXPECT_FALSE(c->top_drag || c->bottom_drag);
    tk::Call({"update"});
    EXPECT_EQ(tk::Call({"winfo", "x", c->right_drag}).toInt(), 4);
    EXPECT_EQ(tk::Call({"winfo", "width", c->left_drag}).toInt(), 6);
}

TEST_F(Draggable, BordersizeAndBordercolorAreTheControllers) {
    Create(10, "red");
    auto c = Controller();
    Hover({{300, 200}, {300, 395 - 100 + 3}});
    ASSERT_TRUE(Shown(c->bottom_drag));
    EXPECT_EQ(tk::Call({c->bottom_drag, "cget", "-background"}).str(), "red");
    tk::Call({"update"});
    EXPECT_EQ(tk::Call({"winfo", "height", c->bottom_drag}).toInt(), 10);
    EXPECT_EQ(tk::Call({"winfo", "y", c->bottom_drag}).toInt(), 290);
}

TEST_F(Draggable, TheCornerFollowsThePointerAlongTheLeftStrip) {
    auto c = Controller();
    Hover({{300, 200}, {3, 3}, {2, 2}});
    EXPECT_NE(Binding(c->left_drag, "<B1-Motion>").find("MoveDragSize_TL"), std::string::npos);
    EXPECT_NE(Binding(c->top_drag, "<B1-Motion>").find("MoveDragSize_TL"), std::string::npos);
    EXPECT_NE(Binding(c->left_drag, "<Leave>").find("LeaveDragBorder_TL"), std::string::npos);
    Hover({{2, 150}});
    EXPECT_NE(Binding(c->left_drag, "<B1-Motion>").find("MoveDragSize_TL"), std::string::npos);
    EXPECT_FALSE(c->bottom_drag);
    Hover({{2, 297}});
    ASSERT_TRUE(c->bottom_drag);
    EXPECT_NE(Binding(c->left_drag, "<B1-Motion>").find("MoveDragSize_BL"), std::string::npos);
    EXPECT_NE(Binding(c->bottom_drag, "<B1-Motion>").find("MoveDragSize_BL"), std::string::npos);
    EXPECT_NE(Binding(c->bottom_drag, "<Leave>").find("LeaveDragBorder_BL"), std::string::npos);
    // The bottom strip was made by the corner switch: no colour and no hover binding of its own yet.
    EXPECT_NE(tk::Call({c->bottom_drag, "cget", "-background"}).str(), "#444444");
    EXPECT_EQ(Binding(c->bottom_drag, "<Motion>"), "");
    // It appeared under the pointer, which the system reports as the pointer leaving the left strip
    // for it: both strips of the corner stay, and the cursor is untouched.
    EXPECT_TRUE(Shown(c->left_drag));
    EXPECT_TRUE(Shown(c->bottom_drag));
    EXPECT_EQ(Cursor(), "");
    // The top strip keeps its TL bindings until the pointer enters and leaves it.
    EXPECT_TRUE(Shown(c->top_drag));
    EXPECT_NE(Binding(c->top_drag, "<B1-Motion>").find("MoveDragSize_TL"), std::string::npos);
    // Leaving the bottom-left corner for the top strip hides the left and bottom strips.
    Hover({{150, 2}});
    EXPECT_FALSE(Shown(c->left_drag));
    EXPECT_FALSE(Shown(c->bottom_drag));
    EXPECT_EQ(Cursor(), "arrow");
    EXPECT_TRUE(Shown(c->top_drag));
    // Leaving the top strip runs its TL leave handler: the left and top strips are hidden.
    tk::Call({c->widget, "configure", "-cursor", ""});
    Hover({{150, 150}});
    EXPECT_FALSE(Shown(c->top_drag));
    EXPECT_FALSE(Shown(c->left_drag));
    EXPECT_EQ(Cursor(), "arrow");
    // A hover in the bottom band over the background colours the strip and gives it edge mode.
    Hover({{150, 297}});
    EXPECT_EQ(tk::Call({c->bottom_drag, "cget", "-background"}).str(), "#444444");
    EXPECT_NE(Binding(c->bottom_drag, "<B1-Motion>").find("MoveDragSize_V2"), std::string::npos);
}

TEST_F(Draggable, CursorIsPlusWhileResizingAndArrowAfterAnyRelease) {
    Hover({{300, 200}, {397, 150}});
    EXPECT_EQ(Cursor(), "");
    Drag({{402, 150}}, false);
    EXPECT_EQ(Cursor(), "plus");
    testsupport::Xdotool("mouseup 1");
    EXPECT_EQ(Cursor(), "arrow");
    EXPECT_FALSE(Controller()->x.has_value());
    EXPECT_FALSE(Controller()->y.has_value());
    Create();
    Hover({{260, 70}});
    testsupport::Xdotool("click 1");
    EXPECT_EQ(Cursor(), "arrow");
}

TEST_F(Draggable, ALeftEdgeDraggedPastTheRightEdgeIsRefusedUntilThePointerComesBack) {
    testsupport::BackgroundErrors errors;
    auto c = Controller();
    Hover({{300, 200}, {3, 150}});
    Drag({{500, 150}}, false);
    EXPECT_EQ(Geometry(), Moved(0, 0, 0, 0));
    EXPECT_EQ(c->x, kLeft + 3) << "the stored position did not advance";
    ASSERT_EQ(errors.messages().size(), 1u);
    EXPECT_NE(errors.messages()[0].find("-97x300+597+100"), std::string::npos) << errors.messages()[0];
    EXPECT_EQ(Cursor(), "");
    MoveTo({100, 150});
    EXPECT_EQ(Geometry(), Moved(97, 0, -97, 0));
    testsupport::Xdotool("mouseup 1");
}

TEST_F(Draggable, AStripLeftDuringItsDragIsHiddenAtTheRelease) {
    testsupport::BackgroundErrors errors;
    auto c = Controller();
    Hover({{300, 200}, {3, 150}});
    Drag({{500, 150}}, false);
    // Still held: the drag keeps the strip, and so the pointer.
    EXPECT_TRUE(Shown(c->left_drag));
    testsupport::Xdotool("mouseup 1");
    EXPECT_FALSE(Shown(c->left_drag));
    EXPECT_EQ(Geometry(), Moved(0, 0, 0, 0));
    EXPECT_EQ(Cursor(), "arrow");
    EXPECT_EQ(errors.messages().size(), 1u) << "the one refused request";
}

TEST_F(Draggable, NegativePositionsAreWrittenPlusMinus) {
    Hover({{300, 200}});
    testsupport::Xdotool("mousedown 1 mousemove 50 50");
    testsupport::Xdotool("mouseup 1");
    EXPECT_EQ(Geometry(), Moved(-350, -250, 0, 0));
    EXPECT_EQ(tk::Call({"wm", "geometry", ".w"}).str(), "400x300+-250+-150");
}

TEST_F(Draggable, AMotionWithButtonOneBeforeAnyPressDoesNothing) {
    auto c = Controller();
    Fun::Event event;
    event.widget = tk::Obj(".w");
    event.x_root = 700;
    event.y_root = 600;
    c->MoveDragPos(event);
    c->MoveDragSize_BR(event);
    c->MoveDragSize_H1(event);
    EXPECT_EQ(Geometry(), Moved(0, 0, 0, 0));
    EXPECT_EQ(Cursor(), "");
    // Through the toolkit's dispatch as well.
    tk::Call({"event", "generate", ".w", "<B1-Motion>", "-x", 50, "-y", 60, "-rootx", 300, "-rooty", 300});
    EXPECT_EQ(Geometry(), Moved(0, 0, 0, 0));
}

TEST_F(Draggable, TheControllerEndsWithItsToplevel) {
    testsupport::BackgroundErrors errors;
    const std::string script = tk::Call({"bind", ".w", "<Motion>"}).str();
    const size_t at = script.find("::tkcxx::wcmd");
    ASSERT_NE(at, std::string::npos) << script;
    const std::string name = script.substr(at, script.find(' ', at) - at);
    EXPECT_EQ(tk::Call({"info", "commands", name}).str(), name);
    tk::Call({"destroy", ".w"});
    tk::Call({"update"});
    EXPECT_TRUE(controller.expired());
    EXPECT_EQ(tk::Call({"info", "commands", name}).str(), "");
    // Destroyed before its taskbar step: the step never runs.
    tk::EvalLiteral("toplevel .v; wm geometry .v 100x100+10+10; update");
    auto early = Fun::WindowDraggable::Attach(tk::Obj(".v"));
    tk::Call({"destroy", ".v"});
    testsupport::Pump(60);
    EXPECT_TRUE(early.expired());
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
}

// A strip that appears under a pointer standing still, and a strip put over the one under the
// pointer, cause crossing events: each way of coming to a corner or an edge, followed by a drag,
// resizes exactly by the drag.
TEST_F(Draggable, EveryCornerAndEdgeResizesFromEveryWayOfComingToIt) {
    testsupport::BackgroundErrors errors;
    struct Target {
        const char* name;
        Point at;    // a point on the strips of the corner or edge
        int sx, sy;  // outward: -1 left or top, 1 right or bottom, 0 along the edge
    };
    const Target targets[] = {
        {"top-left", {2, 2}, -1, -1},       {"top-right", {397, 2}, 1, -1}, {"bottom-left", {2, 297}, -1, 1},
        {"bottom-right", {397, 297}, 1, 1}, {"top", {200, 2}, 0, -1},       {"bottom", {200, 297}, 0, 1},
        {"left", {2, 150}, -1, 0},          {"right", {397, 150}, 1, 0},
    };
    enum Way { kDiagonal, kAlongTopOrBottom, kAlongLeftOrRight, kFromOutside };
    struct Approach {
        const char* name;
        Way way;
        bool inward;  // the drag goes inwards (else outwards)
    };
    const Approach approaches[] = {{"diagonally from inside", kDiagonal, false},
                                   {"along the top or bottom edge", kAlongTopOrBottom, false},
                                   {"along the left or right edge", kAlongLeftOrRight, false},
                                   {"from outside the window", kFromOutside, true}};
    for (const Target& t : targets) {
        for (const Approach& a : approaches) {
            // The way in, as a vector from the target back to where the pointer comes from.
            Point v;
            switch (a.way) {
                case kDiagonal: v = {t.sx != 0 ? -90 * t.sx : 60, t.sy != 0 ? -90 * t.sy : 60}; break;
                case kAlongTopOrBottom:
                    if (t.sy == 0) continue;
                    v = {t.sx != 0 ? -150 * t.sx : -100, 0};
                    break;
                case kAlongLeftOrRight:
                    if (t.sx == 0) continue;
                    v = {0, t.sy != 0 ? -120 * t.sy : -80};
                    break;
                case kFromOutside: v = {t.sx != 0 ? 40 * t.sx : 20, t.sy != 0 ? 40 * t.sy : 20}; break;
            }
            SCOPED_TRACE(std::string(t.name) + ", " + a.name);
            Create();
            std::vector<Point> path;
            for (double k : {1.0, 0.5, 0.2}) {
                path.push_back({t.at.first + static_cast<int>(k * v.first), t.at.second + static_cast<int>(k * v.second)});
            }
            path.push_back(t.at);
            Hover(path);
            // A drag with a part along the edge, which must not count.
            const int sign = a.inward ? -1 : 1;
            const int dx = t.sx != 0 ? sign * 30 * t.sx : 17;
            const int dy = t.sy != 0 ? sign * 20 * t.sy : 13;
            Drag({{t.at.first + dx / 2, t.at.second + dy / 2}, {t.at.first + dx, t.at.second + dy}});
            const int mx = t.sx != 0 ? dx : 0;
            const int my = t.sy != 0 ? dy : 0;
            EXPECT_EQ(Geometry(), Moved(t.sx < 0 ? mx : 0, t.sy < 0 ? my : 0, t.sx * mx, t.sy * my));
            testsupport::Xdotool("mousemove 5 5");
        }
    }
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
}

// After a corner drag of many steps, out and in by turns and down to a window of a few pixels, the
// two strips of the corner are where the last step placed them: the far one at the new size, each as
// long as the window was before that step; and the screen shows them there.
TEST_F(Draggable, AfterManyStepsTheCornerStripsAreWhereTheLastStepPutThem) {
    constexpr int b = 6;
    struct Case {
        const char* name;
        std::vector<Point> hover;  // ends on the corner's strips, in its zone
        int sx, sy;                // the corner: -1 left or top, 1 right or bottom
        std::vector<Point> drag;
    };
    const Case cases[] = {
        {"bottom-right, out and in by turns",
         {{300, 200}, {397, 297}, {398, 298}},
         1,
         1,
         {{399, 299}, {398, 298}, {402, 303}, {397, 297}, {401, 296}, {396, 301}, {400, 300}}},
        {"bottom-right, down to a few pixels and out again",
         {{300, 200}, {397, 297}, {398, 298}},
         1,
         1,
         {{200, 150}, {50, 50}, {8, 9}, {4, 4}, {9, 7}, {30, 40}, {6, 8}}},
        {"top-left, out and in by turns",
         {{300, 200}, {3, 3}, {2, 2}},
         -1,
         -1,
         {{1, 1}, {3, 2}, {-2, -3}, {4, 4}, {0, 5}, {5, 0}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        auto controller = Controller();
        Hover(c.hover);
        Drag(c.drag, false);
        // The window's geometry before and after the last step.
        const Point start = c.hover.back();
        auto after = [&](Point p) {
            const int dx = p.first - start.first, dy = p.second - start.second;
            return Moved(c.sx < 0 ? dx : 0, c.sy < 0 ? dy : 0, c.sx * dx, c.sy * dy);
        };
        const auto last = after(c.drag.back());
        const auto before = after(c.drag[c.drag.size() - 2]);
        ASSERT_EQ(Geometry(), last);
        const int width = static_cast<int>(last[2]), height = static_cast<int>(last[3]);
        const tk::Obj& vertical = c.sx < 0 ? controller->left_drag : controller->right_drag;
        const tk::Obj& horizontal = c.sy < 0 ? controller->top_drag : controller->bottom_drag;
        auto box = [](const tk::Obj& strip) {
            std::array<long long, 4> placed{};
            int i = 0;
            for (const char* what : {"x", "y", "width", "height"}) placed[i++] = tk::Call({"winfo", what, strip}).toInt();
            return placed;
        };
        ASSERT_TRUE(Shown(vertical));
        ASSERT_TRUE(Shown(horizontal));
        EXPECT_EQ(box(vertical), (std::array<long long, 4>{c.sx < 0 ? 0 : width - b, 0, b, before[3]}));
        EXPECT_EQ(box(horizontal), (std::array<long long, 4>{0, c.sy < 0 ? 0 : height - b, before[2], b}));
        // On the screen: the strips' middles, and their ends at the corner.
        const int x0 = static_cast<int>(last[0]), y0 = static_cast<int>(last[1]);
        const int column = c.sx < 0 ? x0 + b / 2 : x0 + width - b / 2;
        const int row = c.sy < 0 ? y0 + b / 2 : y0 + height - b / 2;
        const int alongHeight = static_cast<int>(std::min<long long>(before[3], height));
        const int alongWidth = static_cast<int>(std::min<long long>(before[2], width));
        for (Point p : {Point{column, y0 + alongHeight / 2}, Point{x0 + alongWidth / 2, row},
                        Point{column, c.sy < 0 ? y0 : y0 + alongHeight - 1},
                        Point{c.sx < 0 ? x0 : x0 + alongWidth - 1, row}}) {
            EXPECT_EQ(testsupport::ScreenPixel(p.first, p.second), 0x444444UL) << p.first << "," << p.second;
        }
        testsupport::Xdotool("mouseup 1 mousemove 5 5");
    }
}

// A drag along the whole strip keeps resizing until the release, wherever the pointer goes, and the
// strip stays shown meanwhile.
TEST_F(Draggable, ADragKeepsResizingUntilTheReleaseWhereverThePointerGoes) {
    auto c = Controller();
    Hover({{300, 200}, {397, 260}, {397, 297}});
    Drag({{420, 330}, {600, 500}, {300, 200}, {450, 350}}, false);
    EXPECT_TRUE(Shown(c->right_drag));
    EXPECT_TRUE(Shown(c->bottom_drag));
    EXPECT_EQ(Cursor(), "plus");
    testsupport::Xdotool("mouseup 1");
    EXPECT_EQ(Geometry(), Moved(0, 0, 53, 53));
    EXPECT_EQ(Cursor(), "arrow");
}

// Gestures that end in the window's destruction: no handler of the controller runs after it, and
// no background error is left behind.
TEST_F(Draggable, GesturesThatEndInADestroyLeaveNoBackgroundError) {
    struct Gesture {
        const char* name;
        const char* setup;  // scripts of the test: before the hover, and after it
        std::vector<Point> hover;
        const char* then;
        const char* input;  // xdotool
    };
    const Gesture gestures[] = {
        {"a Close button's click", "button .w.close -text Close -command {destroy .w}; place .w.close -x 20 -y 200",
         {{40, 210}}, "", "click 1"},
        {"a press on a canvas that destroys the window", "bind .w.c <ButtonPress-1> {destroy .w}", {{75, 75}}, "",
         "click 1"},
        {"a drag on a canvas whose release destroys the window", "bind .w.c <ButtonRelease-1> {destroy .w}",
         {{75, 75}}, "", "mousedown 1 mousemove 200 200 mousemove 210 210 mouseup 1"},
        {"a strip drag while a timer destroys the window", "", {{300, 200}, {397, 150}}, "after 150 {destroy .w}",
         "mousedown 1 mousemove 510 250 sleep 0.3 mousemove 520 250 mouseup 1"},
        {"a corner hovered as the window goes", "", {{300, 200}, {397, 297}, {398, 298}}, "after 100 {destroy .w}",
         "sleep 0.2 mousemove 300 300 mousemove 50 50"},
    };
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(g.name);
        testsupport::BackgroundErrors errors;
        Create();
        tk::EvalLiteral(g.setup);
        tk::Call({"update"});
        Hover(g.hover);
        tk::EvalLiteral(g.then);
        testsupport::Xdotool(g.input);
        testsupport::Pump(100);
        EXPECT_FALSE(tk::Call({"winfo", "exists", ".w"}).toBool());
        EXPECT_TRUE(controller.expired());
        EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
        testsupport::Xdotool("mouseup 1 mousemove 5 5");
    }
}

// A rounded window keeps its corners cut, on the screen, while its corners and edges are dragged.
TEST_F(Draggable, ARoundedWindowsCornersStayCutWhileItIsResized) {
    constexpr unsigned long kWindow = 0x2080c0, kStrip = 0x444444;
    // Corners of a radius of 8: the corner zones keep a part inside the outline, near the diagonal.
    Fun::ShowRoundedRectangle(tk::Obj(".w"), 16, 16);
    struct Step {
        const char* name;
        std::vector<Point> hover;
        std::vector<Point> drag;
        std::array<long long, 4> geometry;
    };
    const Step steps[] = {
        {"bottom-right corner outwards", {{300, 200}, {395, 295}}, {{425, 315}, {455, 335}}, Moved(0, 0, 60, 40)},
        {"top-left corner inwards", {{300, 200}, {4, 4}}, {{30, 20}, {54, 44}}, Moved(50, 40, 10, 0)},
        {"left edge outwards", {{300, 200}, {54, 150}}, {{20, 150}, {4, 150}}, Moved(0, 40, 60, 0)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Hover(step.hover);
        Drag(step.drag);
        const auto g = Geometry();
        ASSERT_EQ(g, step.geometry);
        // The pointer away in the middle: the strips go, and the screen shows the window alone.
        Hover({{static_cast<int>(g[2] / 2 + g[0] - kLeft), static_cast<int>(g[3] / 2 + g[1] - kTop)}});
        testsupport::Pump(50);
        const int x0 = static_cast<int>(g[0]), y0 = static_cast<int>(g[1]);
        const int x1 = x0 + static_cast<int>(g[2]) - 2, y1 = y0 + static_cast<int>(g[3]) - 2;  // the region's last pixels
        for (Point corner : {Point{x0, y0}, Point{x1, y0}, Point{x0, y1}, Point{x1, y1}}) {
            const unsigned long pixel = testsupport::ScreenPixel(corner.first, corner.second);
            EXPECT_NE(pixel, kWindow) << corner.first << "," << corner.second;
            EXPECT_NE(pixel, kStrip) << corner.first << "," << corner.second;
        }
        // Inside the rounded outline, up to the new edges, the window shows.
        for (Point inside : {Point{x0 + 12, y0 + 12}, Point{x1 - 12, y1 - 12}, Point{x1, (y0 + y1) / 2},
                             Point{(x0 + x1) / 2, y1}}) {
            EXPECT_EQ(testsupport::ScreenPixel(inside.first, inside.second), kWindow)
                << inside.first << "," << inside.second;
        }
        // The gestures start from the window's new corner.
        testsupport::Xdotool("mousemove 5 5");
    }
}

}  // namespace
