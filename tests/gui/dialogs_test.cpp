// The dialogs, answered with real mouse clicks, and window centring on a real screen.
#include <gtest/gtest.h>

#include "platform/screen.h"
#include "fun/fun.h"
#include "tests/support/gui_env.h"
#include "fun/tk/interp.h"

using Fun::Value;

namespace {

// The dialog calls do not return until the dialog is answered, so each dialog test first arms
// something that will answer it from the event loop, then makes the call, and compares the outcome
// afterwards. The centring test needs no answer and works on plain toplevels with fixed path
// names.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ResetToolkitState(); }

    // The window's geometry once the toolkit has applied what was asked of it.
    std::string Geometry(const char* window) {
        tk::Update();
        return tk::Call({"wm", "geometry", window}).str();
    }
};

TEST_F(Dialogs, MessageBoxIsAWarningTitledInfo) {
    std::string title, icon, message;
    {
        // The driver has to exist before the call below, which blocks. Its callback copies what
        // the dialog shows into the outer strings while the widgets still exist; by the time the
        // expectations run, the dialog is gone.
        testsupport::ClickWhenShown driver(".__tk__messagebox", ".__tk__messagebox.ok", [&](const std::string& w) {
            title = tk::Call({"wm", "title", w}).str();
            icon = tk::Call({w + ".bitmap", "cget", "-image"}).str();
            message = tk::Call({w + ".msg", "cget", "-text"}).str();
        });
        // The brackets would be command substitution if the message were ever evaluated as a
        // script, so it must arrive in the widget unchanged, newline included.
        Fun::MessageBox("Warning:\nline two [exec true]");
        EXPECT_TRUE(driver.clicked());
    }
    EXPECT_EQ(title, "info");
    EXPECT_EQ(icon, "::tk::icons::warning");
    EXPECT_EQ(message, "Warning:\nline two [exec true]");
}

TEST_F(Dialogs, AskBoxAnsweredNoOrYes) {
    struct Case {
        const char* button;
        bool answer;
    };
    // The button's name is the last part of its widget path, so the same row picks what is clicked
    // and the answer expected.
    for (const Case& c : {Case{"no", false}, Case{"yes", true}}) {
        std::string title, icon;
        testsupport::ClickWhenShown driver(".__tk__messagebox", std::string(".__tk__messagebox.") + c.button,
                                           [&](const std::string& w) {
                                               title = tk::Call({"wm", "title", w}).str();
                                               icon = tk::Call({w + ".bitmap", "cget", "-image"}).str();
                                           });
        EXPECT_EQ(Fun::AskBox("Question?", "Proceed?"), c.answer) << c.button;
        EXPECT_EQ(title, "Question?");
        EXPECT_EQ(icon, "::tk::icons::question");
    }
}

TEST_F(Dialogs, InputBoxOkGivesTheTextCancelGivesNone) {
    struct Case {
        Value initial;
        const char* button;
        // An empty string and no value are different results: OK on an empty entry gives the
        // former, cancelling gives the latter.
        std::optional<std::string> result;
    };
    // An empty Value starts the entry blank, just as "" does. The third row holds Tcl's special
    // characters, which must survive the way into the entry and back out.
    const Case cases[] = {
        {"", "ok", std::string()},
        {Value(), "ok", std::string()},
        {"abc {$x} [y]", "ok", std::string("abc {$x} [y]")},
        {"abc", "cancel", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string title, prompt, entry;
        testsupport::ClickWhenShown driver(".__fun_inputbox", std::string(".__fun_inputbox.buttons.") + c.button,
                                           [&](const std::string& w) {
                                               title = tk::Call({"wm", "title", w}).str();
                                               prompt = tk::Call({w + ".prompt", "cget", "-text"}).str();
                                               entry = tk::Call({w + ".entry", "get"}).str();
                                           });
        EXPECT_EQ(Fun::InputBox("My title", c.initial), c.result) << c.button;
        EXPECT_EQ(title, "My title");
        EXPECT_EQ(prompt, "Input Box");
        EXPECT_EQ(entry, Fun::ToText(c.initial));
    }
}

TEST_F(Dialogs, InputBoxClosedFromItsFrameGivesNone) {
    // The window manager's close request runs the dialog's WM_DELETE_WINDOW protocol handler.
    tk::Command closer([](std::span<Tcl_Obj* const>) {
        if (tk::Call({"winfo", "exists", ".__fun_inputbox"}).toBool()) {
            // Given no script, wm protocol returns the registered handler, and eval runs it, so
            // the test does not depend on a window manager to send the request.
            tk::EvalLiteral("eval [wm protocol .__fun_inputbox WM_DELETE_WINDOW]");
        } else {
            tk::EvalLiteral("after 50 [info level 0]");
        }
        return tk::Obj();
    });
    // Scheduled before the blocking call, so the timer fires inside the dialog's own event loop;
    // closer must stay alive until then.
    tk::Call({"after", 100, closer.name()});
    // The entry already holds "typed", so this also shows that closing discards the text.
    EXPECT_EQ(Fun::InputBox("t", "typed"), std::nullopt);
}

TEST_F(Dialogs, CenterDlgOnTheScreenAndOverTheFormRoot) {
    platform::ScreenSize screen = platform::PrimaryScreenSize();
    // The literal positions below hold only on this screen size: (1920 - 476) / 2 = 722 and (1080
    // - 406) / 2 = 337.
    ASSERT_EQ(screen.width, 1920);
    ASSERT_EQ(screen.height, 1080);
    tk::Call({"toplevel", ".popup"});
    Fun::CenterDlg("NoRoot", tk::Obj(".popup"), 476, 406);
    EXPECT_EQ(Geometry(".popup"), "476x406+722+337");

    // Over a registered root window: its own rectangle as the toolkit reports it.
    tk::Call({"toplevel", ".owner"});
    tk::Call({"wm", "geometry", ".owner", "800x601+100+50"});
    // Without this the position read next could be the one from before the geometry request was
    // applied.
    tk::Update();
    Fun::Register("Owned", "root", tk::Obj(".owner"));
    long long ox = tk::Call({"winfo", "x", ".owner"}).toInt();
    long long oy = tk::Call({"winfo", "y", ".owner"}).toInt();
    Fun::CenterDlg("Owned", tk::Obj(".popup"), 300, 200);
    EXPECT_EQ(Geometry(".popup"), Fun::CenteredGeometry(300, 200, 800, 601, ox, oy));
    EXPECT_EQ(ox, 100);
    EXPECT_EQ(oy, 50);

    // A zero dimension takes the window's current one.
    tk::Update();
    // The popup is still 300 wide from the previous call, so the expected place is 810 across,
    // (1920 - 300) / 2, and 480 down, (1080 - 120) / 2.
    long long width = tk::Call({"winfo", "width", ".popup"}).toInt();
    Fun::CenterDlg("NoRoot", tk::Obj(".popup"), 0, 120);
    EXPECT_EQ(Geometry(".popup"), Fun::CenteredGeometry(width, 120, 1920, 1080, 0, 0));

    // Fractions are cut toward zero, the size's as the place's, over the screen and over a root.
    tk::Call({"wm", "geometry", ".owner", "800x600+0+0"});
    tk::Update();
    ASSERT_EQ(tk::Call({"winfo", "x", ".owner"}).toInt(), 0);
    struct Fraction {
        const char* uiName;
        double dw, dh;
        const char* geometry;
    };
    // The place comes from the uncut size: (800 - 300.7) / 2 = 249.65 gives 249, whereas cutting
    // the width to 300 first would give 250. Likewise (1920 - 476.5) / 2 = 721.75 gives 721, not
    // the 722 of the whole-number case above.
    for (const Fraction& c : {Fraction{"Owned", 300.7, 200.5, "300x200+249+199"},
                              Fraction{"Owned", 10.9, 599.99, "10x599+394+0"},
                              Fraction{"NoRoot", 476.5, 406.5, "476x406+721+336"}}) {
        Fun::CenterDlg(c.uiName, tk::Obj(".popup"), c.dw, c.dh);
        EXPECT_EQ(Geometry(".popup"), c.geometry) << c.dw << " x " << c.dh;
    }

    // A non-toplevel fails with the toolkit's error; so does a negative size.
    tk::Call({"frame", ".frame"});
    EXPECT_THROW(Fun::CenterDlg("NoRoot", tk::Obj(".frame"), 10, 10), tk::Error);
    EXPECT_THROW(Fun::CenterDlg("NoRoot", tk::Obj(".popup"), -10, 10), tk::Error);
}

}  // namespace
