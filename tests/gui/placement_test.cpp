// Control placement, rounded window regions, rounded rectangles on a canvas and the event adaptor,
// on a real screen.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/window_shape.h"
#include "fun/fun.h"
#include "tests/support/gui_env.h"
#include "tests/support/pointer_input.h"
#include "fun/tk/interp.h"

using Fun::Place;
using Fun::Value;

namespace {

// Places, shapes and draws through Fun on live windows, then compares what the toolkit and the
// display report with numbers worked out by hand. The fixture tests start from a reset toolkit
// with a 400x200 toplevel .t and a frame .t.f that is not yet placed. A test changes something,
// lets the toolkit work through its pending events with update or Pump, and then reads back with
// PlaceInfo, Box or Region; read too early, these would give the old state. The event tests at the
// end follow a handler from the adaptor on its own to real clicks and to the death of its widget.
class Placement : public ::testing::Test {
protected:
    // The closing update lets .t reach its real size before a test reads it. The frame .t.f exists
    // but no geometry manager holds it, so a test has to place it before its box or region means
    // anything.
    void SetUp() override {
        testsupport::ResetToolkitState();
        tk::EvalLiteral("toplevel .t -background blue; wm geometry .t 400x200+50+50;"
                        "frame .t.f -background red; update");
    }

    // Turns the flat list from "place info" (option, value, option, value) into a map. The values
    // stay text, so a caller that wants numbers has to convert them.
    static std::map<std::string, std::string> PlaceInfo(const char* widget) {
        std::map<std::string, std::string> options;
        tk::Obj info = tk::Call({"place", "info", widget});
        Tcl_Obj** items = nullptr;
        int count = 0;
        // The element array belongs to the list object, so info has to stay alive until the loop
        // is done.
        Tcl_ListObjGetElements(nullptr, info.get(), &count, &items);
        for (int i = 0; i + 1 < count; i += 2) {
            options[tk::Obj::Borrow(items[i]).str()] = tk::Obj::Borrow(items[i + 1]).str();
        }
        return options;
    }

    // Placing only schedules the layout; the update runs it, so the numbers are those of the
    // finished geometry. The position is relative to the parent: relx 0.5 in a parent 400 wide
    // reads as x 200.
    static std::vector<long long> Box(const char* widget) {
        tk::Call({"update"});
        std::vector<long long> box;
        for (const char* what : {"x", "y", "width", "height"}) box.push_back(tk::Call({"winfo", what, widget}).toInt());
        return box;
    }

    // Asking for the id also makes the toolkit create the native window if there is none yet. For
    // a toplevel this is the inner window, not the wrapper around it that the window manager
    // handles.
    static platform::NativeWindow Native(const char* widget) {
        return static_cast<platform::NativeWindow>(tk::Call({"winfo", "id", widget}).toInt());
    }
    static std::vector<platform::RegionRect> Region(const char* widget) {
        return platform::WindowRegion(tk::NativeDisplay(), Native(widget));
    }
};

// An integer argument becomes a pixel option and a floating one a fraction of the parent, and the
// other option of the pair has to end at 0. In the first case x 0.5 gives 0.5 * 400 = 200 and
// height 0.25 gives 0.25 * 200 = 50, while 10 and 100 stay pixels.
TEST_F(Placement, EachValuePicksAbsoluteOrRelativeByItsKind) {
    struct Case {
        Place x, y, w, h;
        std::map<std::string, double> options;  // the eight placer options afterwards
        std::vector<long long> box;             // x, y, width, height in the 400 x 200 parent
    };
    // Takes the pixel and the relative value of one axis side by side, so each case shows that one
    // of the two is 0.
    auto options = [](double x, double relx, double y, double rely, double w, double relw, double h, double relh) {
        return std::map<std::string, double>{{"-x", x},         {"-relx", relx},     {"-y", y},
                                             {"-rely", rely},   {"-width", w},       {"-relwidth", relw},
                                             {"-height", h},    {"-relheight", relh}};
    };
    // The third and fourth cases swap 1 and 1.0: a width of 1.0 fills all 400 pixels, a width of 1
    // is a single pixel. The last case puts the frame at x -10, partly outside its parent, since
    // negative pixels are allowed.
    const Case cases[] = {
        {0.5, 10, 100, 0.25, options(0, 0.5, 10, 0, 100, 0, 0, 0.25), {200, 10, 100, 50}},
        {0.1, 20, 200, 30, options(0, 0.1, 20, 0, 200, 0, 30, 0), {40, 20, 200, 30}},
        {0, 0, 1.0, 1, options(0, 0, 0, 0, 0, 1.0, 1, 0), {0, 0, 400, 1}},
        {0, 0, 1, 1.0, options(0, 0, 0, 0, 1, 0, 0, 1.0), {0, 0, 1, 200}},
        {0.0, 0.0, 0.5, 0.5, options(0, 0, 0, 0, 0, 0.5, 0, 0.5), {0, 0, 200, 100}},
        {-10, 0.5, 30, 40, options(-10, 0, 0, 0.5, 30, 0, 40, 0), {-10, 100, 30, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.box[0] << "," << c.box[1] << "," << c.box[2] << "," << c.box[3]);
        // A control placed before with other values keeps none of them.
        tk::Call({"place", ".t.f", "-x", 7, "-relx", 0.3, "-y", 9, "-rely", 0.2, "-width", 11, "-relwidth", 0.1,
                  "-height", 13, "-relheight", 0.4});
        Fun::SetControlPlace(tk::Obj(".t.f"), c.x, c.y, c.w, c.h);
        auto info = PlaceInfo(".t.f");
        // Compared as numbers, because the placer may write the same value in different ways. An
        // option missing from the map would give an empty text, on which std::stod throws, so the
        // test fails then too.
        for (const auto& [option, value] : c.options) EXPECT_DOUBLE_EQ(std::stod(info[option]), value) << option;
        EXPECT_EQ(Box(".t.f"), c.box);
    }
}

// Going from fractions to pixels has to clear the relative options, since the placer adds both
// parts: a relx of 0.25 left over would turn x 10 into 110.
TEST_F(Placement, WholeNumbersAfterFractionsLeaveNoRelativePart) {
    Fun::SetControlPlace(tk::Obj(".t.f"), 0.25, 0.5, 0.5, 0.25);
    EXPECT_EQ(Box(".t.f"), (std::vector<long long>{100, 100, 200, 50}));
    Fun::SetControlPlace(tk::Obj(".t.f"), 10, 20, 30, 40);
    EXPECT_EQ(Box(".t.f"), (std::vector<long long>{10, 20, 30, 40}));
    // The placement follows the parent's size only where it is relative.
    Fun::SetControlPlace(tk::Obj(".t.f"), 0.5, 5, 0.25, 50);
    // After the resize x is 0.5 * 800 = 400 and the width 0.25 * 800 = 200, while y 5 and height
    // 50 stay as they were although the parent is now 300 high.
    tk::Call({"wm", "geometry", ".t", "800x300"});
    EXPECT_EQ(Box(".t.f"), (std::vector<long long>{400, 5, 200, 50}));
}

// The C++ type decides, not the value: 1 and 1.0 are equal as numbers but mean one pixel and the
// full size of the parent.
TEST_F(Placement, TheKindOfTheArgumentDecides) {
    EXPECT_FALSE(Place(1).isFraction());
    EXPECT_EQ(Place(1).pixels(), 1);
    EXPECT_TRUE(Place(1.0).isFraction());
    EXPECT_TRUE(Place(0.0).isFraction());
    EXPECT_TRUE(Place(1.0f).isFraction());
    EXPECT_FALSE(Place(7LL).isFraction());
    // The two failures differ in kind: a value that names no control raises Fun::Error, while a
    // path without a window raises the toolkit's own tk::Error.
    EXPECT_THROW(Fun::SetControlPlace(Value(), 1, 1, 1, 1), Fun::Error);
    EXPECT_THROW(Fun::SetControlPlace(tk::Obj(".nowhere"), 1, 1, 1, 1), tk::Error);
}

// The cases cover equal corners, corners with a different width and height (31x9), the smallest
// ellipse (1x1), and an ellipse larger than the control (200x200 on 50x30).
TEST_F(Placement, ShowRoundedRectangleCutsTheCornersLikeTheWindowsRegion) {
    struct Case {
        int width, height, ellipseWidth, ellipseHeight;
    };
    const Case cases[] = {{200, 100, 20, 20}, {120, 80, 31, 9}, {60, 40, 1, 1}, {50, 30, 200, 200}};
    Fun::SetControlPlace(tk::Obj(".t.f"), 10, 10, 200, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << c.ellipseWidth << "x"
                                          << c.ellipseHeight);
        Fun::SetControlPlace(tk::Obj(".t.f"), 10, 10, c.width, c.height);
        // The new size has to be in force before the cut, because a child control is cut once, to
        // the size it has at that moment.
        tk::Call({"update"});
        Fun::ShowRoundedRectangle(tk::Obj(".t.f"), c.ellipseWidth, c.ellipseHeight);
        EXPECT_EQ(Region(".t.f"), platform::RoundRectRegion(0, 0, c.width, c.height, c.ellipseWidth, c.ellipseHeight));
    }
}

// On the screen a toplevel consists of two native windows, the toolkit's own and the wrapper
// around it. Both must carry the region, or the uncut one would still show square corners.
TEST_F(Placement, ARoundedToplevelIsShapedWhereTheScreenSeesIt) {
    tk::Call({"update"});
    Fun::ShowRoundedRectangle(tk::Obj(".t"), 30, 30);
    const auto expected = platform::RoundRectRegion(0, 0, 400, 200, 30, 30);
    EXPECT_EQ(Region(".t"), expected);
    const auto frame = static_cast<platform::NativeWindow>(testsupport::ToplevelWrapper(".t"));
    // If both ids were the same window, the last check would only repeat the first one and prove
    // nothing about the wrapper.
    ASSERT_NE(frame, static_cast<platform::NativeWindow>(tk::Call({"winfo", "id", ".t"}).toInt()));
    EXPECT_EQ(platform::WindowRegion(tk::NativeDisplay(), frame), expected);
}

// One call is enough for a toplevel: later size changes cut it again with the corners given last.
// The third step changes only the corners, from 30 to 12, and the fourth resizes to show that 12
// has replaced 30.
TEST_F(Placement, ARoundedToplevelIsCutAgainAtEachNewSize) {
    tk::Call({"update"});
    const auto frame = static_cast<platform::NativeWindow>(testsupport::ToplevelWrapper(".t"));
    Fun::ShowRoundedRectangle(tk::Obj(".t"), 30, 30);
    struct Step {
        const char* geometry;  // "" for a second call with other corners
        int width, height, ellipse;
    };
    const Step steps[] = {{"460x260+50+50", 460, 260, 30}, {"300x150+80+90", 300, 150, 30},
                          {"", 300, 150, 12},              {"320x170+80+90", 320, 170, 12}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.geometry);
        if (*step.geometry != '\0') {
            tk::Call({"wm", "geometry", ".t", step.geometry});
        } else {
            Fun::ShowRoundedRectangle(tk::Obj(".t"), 12, 12);
        }
        tk::Call({"update"});
        // A toplevel's new size goes through the window manager, whose answer may come after
        // update has returned, so the test waits a little longer before it reads the regions.
        testsupport::Pump(30);
        const auto expected = platform::RoundRectRegion(0, 0, step.width, step.height, step.ellipse, step.ellipse);
        EXPECT_EQ(Region(".t"), expected);
        EXPECT_EQ(platform::WindowRegion(tk::NativeDisplay(), frame), expected);
    }
    // A child control keeps the region it was cut to.
    Fun::SetControlPlace(tk::Obj(".t.f"), 10, 10, 100, 60);
    tk::Call({"update"});
    Fun::ShowRoundedRectangle(tk::Obj(".t.f"), 20, 20);
    // The frame grows to 150x90 but the expected region stays at 100x60, so a caller that resizes
    // a child has to cut it again.
    Fun::SetControlPlace(tk::Obj(".t.f"), 10, 10, 150, 90);
    tk::Call({"update"});
    EXPECT_EQ(Region(".t.f"), platform::RoundRectRegion(0, 0, 100, 60, 20, 20));
}

// The size is read when the delayed cut runs, not when it is requested: asked for at 100x60 and
// resized to 150x90 in between, the frame ends with a 150x90 region and the default corners of
// 20x20.
TEST_F(Placement, SetRoundedRectangleCutsTenMillisecondsLaterAtThatSize) {
    Fun::SetControlPlace(tk::Obj(".t.f"), 10, 10, 100, 60);
    tk::Call({"update"});
    Fun::SetRoundedRectangle(tk::Obj(".t.f"));
    // Not yet: the frame still has its whole rectangle.
    EXPECT_EQ(Region(".t.f"), (std::vector<platform::RegionRect>{{0, 0, 100, 60}}));
    Fun::SetControlPlace(tk::Obj(".t.f"), 10, 10, 150, 90);
    tk::Call({"update"});
    // Waits well beyond the ten milliseconds, with the event loop running, as the delayed cut
    // depends on it.
    testsupport::Pump(60);
    EXPECT_EQ(Region(".t.f"), platform::RoundRectRegion(0, 0, 150, 90, 20, 20));
}

// The delayed cut runs from the event loop, where no caller could catch an exception. A failure
// would show up as a background error, so the collector is set up before the cut is requested.
TEST_F(Placement, SetRoundedRectangleOnNothingOrOnAControlDestroyedFirst) {
    testsupport::BackgroundErrors errors;
    EXPECT_NO_THROW(Fun::SetRoundedRectangle(Value()));
    Fun::SetRoundedRectangle(tk::Obj(".t.f"), 10, 10);
    // Destroyed while the cut is still pending, so the cut later finds no window and has to end
    // quietly.
    tk::Call({"destroy", ".t.f"});
    testsupport::Pump(60);
    EXPECT_TRUE(errors.messages().empty());
}

// Each straight edge contributes its two ends, each given twice, and each corner is given once: 4
// * 4 + 4 = 20 points. The doubled points keep the edges straight under smoothing, while the
// single corner point only pulls the curve. With radius 25 in 200x100 the top edge runs from 25 to
// 175. With radius 0 the points fall together on the four corners, but there are still twenty.
TEST_F(Placement, RootRoundRectangleIsOneSmoothPolygonOfTwentyPoints) {
    tk::Call({"canvas", ".t.c"});
    struct Case {
        double x1, y1, x2, y2, radius;
        std::vector<double> points;
    };
    const Case cases[] = {
        {0, 0, 200, 100, 25, {25, 0,   25,  0,   175, 0,   175, 0,  200, 0,  200, 25, 200, 25, 200,
                              75, 200, 75,  200, 100, 175, 100, 175, 100, 25,  100, 25, 100, 0,   100,
                              0,  75,  0,   75,  0,   25,  0,   25,  0,   0}},
        {10, 20, 50, 60, 0, {10, 20, 10, 20, 50, 20, 50, 20, 50, 20, 50, 20, 50, 20, 50, 60, 50, 60, 50, 60,
                             50, 60, 50, 60, 10, 60, 10, 60, 10, 60, 10, 60, 10, 60, 10, 20, 10, 20, 10, 20}},
    };
    for (const Case& c : cases) {
        Value item = Fun::SetRootRoundRectangle(tk::Obj(".t.c"), c.x1, c.y1, c.x2, c.y2, c.radius);
        EXPECT_EQ(tk::Call({".t.c", "type", Fun::ToObj(item)}).str(), "polygon");
        EXPECT_TRUE(tk::Call({".t.c", "itemcget", Fun::ToObj(item), "-smooth"}).toBool());
        tk::Obj coords = tk::Call({".t.c", "coords", Fun::ToObj(item)});
        Tcl_Obj** items = nullptr;
        int count = 0;
        Tcl_ListObjGetElements(nullptr, coords.get(), &count, &items);
        std::vector<double> points;
        for (int i = 0; i < count; ++i) points.push_back(tk::Obj::Borrow(items[i]).toDouble());
        EXPECT_EQ(points, c.points);
    }
    // The default radius is 25.
    Value item = Fun::SetRootRoundRectangle(tk::Obj(".t.c"), 0, 0, 200, 100);
    EXPECT_EQ(tk::Call({".t.c", "coords", Fun::ToObj(item)}).str().substr(0, 9), "25.0 0.0 ");
}

// Option names work with or without the leading dash. Smoothing is what rounds the corners, so a
// caller may not set it, in either spelling.
TEST_F(Placement, RootRoundRectanglePassesOptionsButNotSmooth) {
    tk::Call({"canvas", ".t.c"});
    Value item = Fun::SetRootRoundRectangle(tk::Obj(".t.c"), 0, 0, 100, 50, 10,
                                            {{"fill", "#ff0000"}, {"-outline", "green"}, {"width", 3}});
    EXPECT_EQ(tk::Call({".t.c", "itemcget", Fun::ToObj(item), "-fill"}).str(), "#ff0000");
    EXPECT_EQ(tk::Call({".t.c", "itemcget", Fun::ToObj(item), "-outline"}).str(), "green");
    EXPECT_EQ(tk::Call({".t.c", "itemcget", Fun::ToObj(item), "-width"}).toDouble(), 3.0);
    for (const char* name : {"smooth", "-smooth"}) {
        EXPECT_THROW(Fun::SetRootRoundRectangle(tk::Obj(".t.c"), 0, 0, 100, 50, 10, {{"fill", "red"}, {name, false}}),
                     Fun::Error);
    }
    // Only the first polygon is there: the two refused calls threw without leaving an item on the
    // canvas.
    EXPECT_EQ(tk::Call({"llength", tk::Call({".t.c", "find", "all"})}).toInt(), 1);

    // Options without a radius: the default radius, with the options.
    Value plain = Fun::SetRootRoundRectangle(tk::Obj(".t.c"), 0, 0, 200, 100, {{"fill", "#0000ff"}});
    Value round = Fun::SetRootRoundRectangle(tk::Obj(".t.c"), 0, 0, 200, 100, Fun::kRoundRectangleRadius);
    EXPECT_EQ(tk::Call({".t.c", "itemcget", Fun::ToObj(plain), "-fill"}).str(), "#0000ff");
    EXPECT_EQ(tk::Call({".t.c", "coords", Fun::ToObj(plain)}).str(), tk::Call({".t.c", "coords", Fun::ToObj(round)}).str());
}

// The parameters are bound once and handed over on each call, while the event is the caller's own.
// The results 10 and 20 show that the target's return value comes back through the adaptor.
TEST(EventAdaptor, CallsTheTargetWithTheEventAndTheSameParametersEachTime) {
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, Value>>>> calls;
    Fun::EventHandler handler = Fun::EventFunction_Adaptor(
        [&calls](const Fun::Event& event, const Fun::Params& params) {
            // Copied into a vector so that the comparison also covers the order of the parameters
            // and does not depend on the map after the call.
            std::vector<std::pair<std::string, Value>> named(params.begin(), params.end());
            calls.emplace_back(event.widget.str(), named);
            return Value(static_cast<long long>(calls.size()) * 10);
        },
        {{"a", 1}, {"b", 2}});
    Fun::Event event;
    event.widget = tk::Obj(".x");
    EXPECT_EQ(handler(event), Value(10));
    event.widget = tk::Obj(".y");
    EXPECT_EQ(handler(event), Value(20));
    const std::vector<std::pair<std::string, Value>> expected{{"a", 1}, {"b", 2}};
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, ".x");
    EXPECT_EQ(calls[1].first, ".y");
    EXPECT_EQ(calls[0].second, expected);
    EXPECT_EQ(calls[1].second, expected);
}

TEST_F(Placement, ABoundHandlerGetsARealClickAndCanStopTheToplevelBinding) {
    // A button's binding tags include its toplevel, so a press on .t.b also runs the binding of .t
    // unless something stops it. The counter shows whether it ran.
    tk::EvalLiteral("button .t.b -text Press; place .t.b -x 20 -y 20 -width 120 -height 40;"
                    "set ::toplevelSaw 0; bind .t <ButtonPress-1> {incr ::toplevelSaw}; update");
    std::vector<Fun::Event> events;
    std::vector<std::string> who;
    // Captured by reference, so the test can change the handler's answer between the clicks
    // without binding again.
    Value stop = "";
    Fun::BindEvent(tk::Obj(".t.b"), "<ButtonPress-1>",
                   Fun::EventFunction_Adaptor(
                       [&](const Fun::Event& event, const Fun::Params& params) {
                           events.push_back(event);
                           who.push_back(Fun::ToText(params.at("who")));
                           return stop;
                       },
                       {{"who", "gallery"}}));
    const long long rootX = tk::Call({"winfo", "rootx", ".t.b"}).toInt();
    const long long rootY = tk::Call({"winfo", "rooty", ".t.b"}).toInt();
    // The pointer needs screen coordinates, so the button's root position is added. The event then
    // has to report both forms: 30 and 10 inside the button, and the same point on the screen.
    testsupport::Xdotool("mousemove --sync " + std::to_string(rootX + 30) + " " + std::to_string(rootY + 10) +
                         " click 1");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].widget.str(), ".t.b");
    EXPECT_EQ(events[0].x_root, rootX + 30);
    EXPECT_EQ(events[0].y_root, rootY + 10);
    EXPECT_EQ(events[0].x, 30);
    EXPECT_EQ(events[0].y, 10);
    EXPECT_EQ(events[0].num, 1);
    EXPECT_EQ(events[0].type, 4);
    EXPECT_EQ(who, std::vector<std::string>{"gallery"});
    EXPECT_EQ(tk::Call({"set", "::toplevelSaw"}).toInt(), 1);

    // The pointer is still over the button, so a click is enough. The handler runs a second time,
    // but "break" ends the chain of tags and the toplevel's counter stays at 1.
    stop = "break";
    testsupport::Xdotool("click 1");
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(tk::Call({"set", "::toplevelSaw"}).toInt(), 1);
}

// Binding creates a toolkit command for the handler, which has to disappear with the widget, even
// when the widget is destroyed while that very handler is running.
TEST_F(Placement, ABoundHandlerEndsWithItsWidget) {
    tk::EvalLiteral("button .t.b; place .t.b -x 10 -y 10; update");
    int calls = 0;
    Fun::BindEvent(tk::Obj(".t.b"), "<<Poke>>", [&calls](const Fun::Event&) {
        ++calls;
        // A handler may destroy its own widget.
        tk::Call({"destroy", ".t.b"});
        return Value();
    });
    // Taken after the binding, so the list includes this handler's command. The count afterwards
    // has to be lower.
    const std::string before = tk::Call({"info", "commands", "::tkcxx::wcmd*"}).str();
    // A generated event is handled at once by default, so the handler has run by the time this
    // returns and no update is needed.
    tk::Call({"event", "generate", ".t.b", "<<Poke>>"});
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(tk::Call({"winfo", "exists", ".t.b"}).toBool());
    EXPECT_LT(tk::Call({"llength", tk::Call({"info", "commands", "::tkcxx::wcmd*"})}).toInt(),
              tk::Call({"llength", before}).toInt());
}

}  // namespace
