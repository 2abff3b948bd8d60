// The window move and resize controller, driven by the real pointer (xdotool) on a virtual screen.
//
// The window is 400 x 300 at +100+100 with strips 6 pixels deep; a canvas, a button and a label lie
// on its background. Points are given in the window's coordinates at the start of a gesture.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Fun.h"
#include "tests/support/gui_env.h"
#include "tests/support/pointer_input.h"
#include "tk/interp.h"

namespace {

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
        for (int i = 0; i < 100 && !tk::Call({"winfo", "viewable", ".w"}).toBool(); ++i) testsupport::Pump(10);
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
    // The new strip lies above the left one and takes the pointer from it: the left strip's BL
    // leave hides the left and bottom strips.
    EXPECT_FALSE(Shown(c->left_drag));
    EXPECT_FALSE(Shown(c->bottom_drag));
    EXPECT_EQ(Cursor(), "arrow");
    // The top strip keeps its TL bindings until the pointer enters and leaves it, which hides the
    // left and top strips.
    EXPECT_TRUE(Shown(c->top_drag));
    EXPECT_NE(Binding(c->top_drag, "<B1-Motion>").find("MoveDragSize_TL"), std::string::npos);
    Hover({{150, 2}});
    EXPECT_TRUE(Shown(c->top_drag));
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
    const std::string command = tk::Call({"bind", ".w", "<Motion>"}).str();
    const std::string name = command.substr(0, command.find(' '));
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

}  // namespace
