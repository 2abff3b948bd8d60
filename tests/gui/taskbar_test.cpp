// The taskbar step under a real window manager: the test starts Debian's openbox on its virtual
// screen, and a borderless (override-redirect) toplevel with a controller becomes a managed window
// without decorations that the window manager lists in _NET_CLIENT_LIST.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fun/fun.h"
#include "tests/support/gui_env.h"
#include "tests/support/pointer_input.h"
#include "fun/tk/interp.h"

namespace {

// The window ids a root property lists ("... window id # 0x400003, 0x400010").
std::set<unsigned long> WindowIds(const std::string& xpropOutput) {
    std::set<unsigned long> ids;
    size_t at = 0;
    while ((at = xpropOutput.find("0x", at)) != std::string::npos) {
        ids.insert(std::stoul(xpropOutput.substr(at), nullptr, 16));
        at += 2;
    }
    return ids;
}

class WindowManager : public ::testing::Test {
protected:
    static void SetUpTestSuite() { started_ = openbox_.Start(); }
    static void TearDownTestSuite() { openbox_.Stop(); }
    void SetUp() override {
        ASSERT_TRUE(started_);
        ASSERT_NE(testsupport::Output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id"), std::string::npos)
            << "openbox did not start";
        testsupport::ResetToolkitState();
        tk::EvalLiteral("toplevel .w -background #2080c0; wm overrideredirect .w 1;"
                        "wm geometry .w 300x200+100+100; update");
        frame_ = testsupport::ToplevelWrapper(".w");
    }
    static bool Listed(unsigned long window) {
        return WindowIds(testsupport::Output("xprop -root _NET_CLIENT_LIST")).count(window) == 1;
    }
    std::string Property(const char* name) const {
        return testsupport::Output("xprop -id " + std::to_string(frame_) + " " + name);
    }

    static testsupport::Openbox openbox_;
    static bool started_;
    unsigned long frame_ = 0;
};
testsupport::Openbox WindowManager::openbox_;
bool WindowManager::started_ = false;

TEST_F(WindowManager, TheTaskbarStepMakesTheWindowAManagedUndecoratedOne) {
    EXPECT_FALSE(Listed(frame_)) << "an override-redirect window is not managed";
    // A skip-taskbar state set before goes away.
    testsupport::Output("xprop -id " + std::to_string(frame_) +
           " -f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_SKIP_TASKBAR");
    Fun::WindowDraggable::Attach(tk::Obj(".w"));
    for (int i = 0; i < 100 && !Listed(frame_); ++i) testsupport::Pump(20);
    EXPECT_TRUE(Listed(frame_));
    EXPECT_NE(Property("_MOTIF_WM_HINTS").find("0x2, 0x0, 0x0, 0x0, 0x0"), std::string::npos)
        << Property("_MOTIF_WM_HINTS");
    EXPECT_EQ(Property("_NET_WM_STATE").find("SKIP_TASKBAR"), std::string::npos) << Property("_NET_WM_STATE");
    EXPECT_EQ(tk::Call({"wm", "state", ".w"}).str(), "normal");
    // Undecorated: the window's content starts where its geometry says, and a drag on its background
    // moves it by the pointer's travel under the window manager too.
    testsupport::Pump(100);
    EXPECT_EQ(tk::Call({"winfo", "rootx", ".w"}).toInt(), 100);
    EXPECT_EQ(tk::Call({"winfo", "rooty", ".w"}).toInt(), 100);
    testsupport::Xdotool("mousemove 250 200");
    testsupport::Xdotool("mousedown 1 mousemove 280 220");
    testsupport::Xdotool("mouseup 1");
    testsupport::Pump(100);
    EXPECT_EQ(tk::Call({"winfo", "rootx", ".w"}).toInt(), 130);
    EXPECT_EQ(tk::Call({"winfo", "rooty", ".w"}).toInt(), 120);
    EXPECT_EQ(tk::Call({"winfo", "width", ".w"}).toInt(), 300);
}

TEST_F(WindowManager, WithoutAControllerABorderlessWindowStaysUnlisted) {
    testsupport::Pump(200);
    EXPECT_FALSE(Listed(frame_));
}

}  // namespace
