// Exposures that a widget's own repaint covers already (tk::SkipCoveredRepaints), on a real screen.
//
// Two labels with the same black text on white, each in a window of its own, one registered and one
// not (the control), are moved and resized by the placer through the same steps; a binding of
// <Expose> counts what reaches each, and the screen shows what each looks like.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/gui_env.h"
#include "tests/support/pointer_input.h"
#include "fun/tk/interp.h"
#include "fun/tk/window_bound.h"

namespace {

class CoveredRepaints : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ResetToolkitState();
        tk::EvalLiteral(
            "foreach {w at} {.s +40+40 .c +400+40} {"
            "  toplevel $w -background #2080c0; wm overrideredirect $w 1; wm geometry $w 300x300$at;"
            "  label $w.l -text MMMM -font {Helvetica -24 bold} -foreground black -background white;"
            "  set ::exposed($w.l) 0; bind $w.l <Expose> [list incr ::exposed($w.l)]"
            "}; update");
        tk::SkipCoveredRepaints(tk::Obj(".s.l"));
        Place(10, 10, 120, 40);
    }

    static void Place(int x, int y, int width, int height) {
        for (const char* label : {".s.l", ".c.l"}) {
            tk::Call({"place", label, "-x", x, "-y", y, "-width", width, "-height", height});
        }
        tk::Call({"update"});
    }
    static void ResetCounts() { tk::EvalLiteral("set ::exposed(.s.l) 0; set ::exposed(.c.l) 0"); }
    static long long Exposed(const char* label) {
        return tk::Call({"set", std::string("::exposed(") + label + ")"}).toInt();
    }

    // The black pixels of the label on the screen (of its part inside its window).
    static int TextPixels(const char* label) {
        auto* display = static_cast<Display*>(tk::NativeDisplay());
        XSync(display, False);
        auto number = [](const char* what, const char* window) {
            return static_cast<int>(tk::Call({"winfo", what, window}).toInt());
        };
        const std::string top = tk::Call({"winfo", "toplevel", label}).str();
        const char* window = top.c_str();
        const int x = std::max(number("rootx", label), number("rootx", window));
        const int y = std::max(number("rooty", label), number("rooty", window));
        const int width = std::min(number("rootx", label) + number("width", label), number("rootx", window) + 300) - x;
        const int height = std::min(number("rooty", label) + number("height", label), number("rooty", window) + 300) - y;
        if (width <= 0 || height <= 0) return 0;
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) return -1;
        int black = 0;
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) black += (XGetPixel(image, column, row) & 0xffffffUL) == 0;
        }
        XDestroyImage(image);
        return black;
    }
};

// Steps of a drag: each uncovers a part of the label that was out of its window or grows it; its
// repaint after the move paints that part, and the exposure that follows is not repainted again.
TEST_F(CoveredRepaints, AMovedWindowIsNotRepaintedAgainForWhatItsRepaintCovered) {
    struct Step {
        const char* name;
        int x, y, width, height;
    };
    const Step steps[] = {
        {"half out of the window's bottom", 10, 280, 120, 40},
        {"back in", 10, 10, 120, 40},
        {"larger", 10, 10, 160, 60},
        {"smaller and out at the left", -60, 20, 120, 40},
        {"back, one pixel at a time", -59, 20, 120, 40},
        {"", -58, 21, 121, 41},
        {"", 10, 10, 120, 40},
    };
    const int text = TextPixels(".c.l");
    ASSERT_GT(text, 50);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ResetCounts();
        Place(step.x, step.y, step.width, step.height);
        testsupport::Pump(20);
        EXPECT_EQ(Exposed(".s.l"), 0);
        EXPECT_EQ(TextPixels(".s.l"), TextPixels(".c.l"));
    }
    EXPECT_EQ(TextPixels(".s.l"), text);
}

// The steps above do cause exposures: without the skip, the label sees them.
TEST_F(CoveredRepaints, TheStepsCauseExposuresThatTheControlSees) {
    ResetCounts();
    Place(10, 280, 120, 40);
    Place(10, 10, 120, 40);
    testsupport::Pump(20);
    EXPECT_GE(Exposed(".c.l"), 1);
    EXPECT_EQ(Exposed(".s.l"), 0);
}

// An exposure that no repaint of the label covers reaches it and is painted: a window over the
// label goes away, or the label's window is mapped again.
TEST_F(CoveredRepaints, OtherExposuresStillRepaint) {
    struct Case {
        const char* name;
        const char* before;  // a script that hides the labels' text
        const char* after;   // and one that shows it again
    };
    const Case cases[] = {
        {"a window over it goes away",
         "foreach {w at} {.cs +45+45 .cc +405+45} {"
         "  toplevel $w -background #2080c0; wm overrideredirect $w 1; wm geometry $w 280x60$at"
         "}",
         "destroy .cs .cc"},
        {"the window is shown again", "wm withdraw .s; wm withdraw .c", "wm deiconify .s; wm deiconify .c"},
        {"the label is placed again after being forgotten", "place forget .s.l; place forget .c.l",
         "place .s.l -x 10 -y 10; place .c.l -x 10 -y 10"},
    };
    const int text = TextPixels(".s.l");
    ASSERT_GT(text, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tk::EvalLiteral(c.before);
        testsupport::Pump(40);
        ResetCounts();
        tk::EvalLiteral(c.after);
        testsupport::Pump(40);
        EXPECT_EQ(TextPixels(".s.l"), text);
        EXPECT_EQ(TextPixels(".c.l"), text);
    }
}

// A registered window may be destroyed, and its path used again for a new one.
TEST_F(CoveredRepaints, AWindowMadeAgainUnderTheSamePathIsSkippedAfresh) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        tk::EvalLiteral("destroy .s.l; label .s.l -text MMMM -font {Helvetica -24 bold} -foreground black "
                        "-background white; bind .s.l <Expose> {incr ::exposed(.s.l)}");
        tk::SkipCoveredRepaints(tk::Obj(".s.l"));
        Place(10, 10, 120, 40);
        Place(10, 280, 120, 40);
        ResetCounts();
        Place(10, 10, 120, 40);
        testsupport::Pump(20);
        EXPECT_EQ(Exposed(".s.l"), 0);
        EXPECT_EQ(TextPixels(".s.l"), TextPixels(".c.l"));
    }
    EXPECT_THROW(tk::SkipCoveredRepaints(tk::Obj(".s.nowhere")), tk::Error);
}

}  // namespace
