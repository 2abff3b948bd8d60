// Forms on displays of other scales: the firmware window, the gallery and the runtime's geometry, on
// a screen whose resolution the test's command line chose (xvfb-exec --dpi, --xft-dpi).
// EXPECTED_SCALE names the scale that resolution stands for; without it the test expects 1.
#include "tk/display_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "app/Brenlow.h"
#include "app/Brenlow_cmd.h"
#include "app/firmware.h"
#include "app/flash.h"
#include "app/flash_record.h"
#include "app/program.h"
#include "examples/gallery/Gallery.h"
#include "platform/process_identity.h"
#include "platform/window_shape.h"
#include "fun/fun.h"
#include "tests/support/fake_tool.h"
#include "tests/support/flash_records.h"
#include "tests/support/gui_env.h"
#include "tests/support/text_fit.h"
#include "fun/tk/command.h"
#include "fun/tk/interp.h"

using Fun::Value;
using namespace std::chrono_literals;

namespace {

double ExpectedScale() {
    const char* text = std::getenv("EXPECTED_SCALE");
    return text ? std::atof(text) : 1.0;
}

struct Box {
    long long x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << box.width << "x" << box.height << "+" << box.x << "+" << box.y;
}

long long PlaceValue(const tk::Obj& info, const char* key) {
    const tk::Obj value = tk::Call({"dict", "get", info, key});
    return value.str().empty() ? 0 : value.toInt();
}

// Where the placer puts a widget, in the screen's pixels.
Box PlacedAt(const tk::Obj& widget) {
    const tk::Obj info = tk::Call({"place", "info", widget});
    return {PlaceValue(info, "-x"), PlaceValue(info, "-y"), PlaceValue(info, "-width"),
            PlaceValue(info, "-height")};
}

class DisplayScale : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ResetToolkitState();
        app::SetProgramDirectory(tool.directory());
        setenv("BRENLOW_RESTART_LOG", tool.restartLog().c_str(), 1);
        setenv("BRENLOW_LOCK_DIR", tool.directory().c_str(), 1);
        tk::Call({"wm", "geometry", ".", ""});
    }

    static long long Scaled(double formPixels) { return std::llround(formPixels * ExpectedScale()); }

    testsupport::FakeToolDirectory tool;
};

// The scale of the screen, and the toolkit's points at the same scale above 100 %.
TEST_F(DisplayScale, TheRuntimeFollowsTheScaleOfTheScreen) {
    EXPECT_EQ(Fun::DisplayScale(), ExpectedScale());
    if (ExpectedScale() > 1) {
        // The toolkit keeps the screen's size in whole millimetres: its points per pixel read back close.
        EXPECT_NEAR(tk::Call({"tk", "scaling"}).toDouble(), ExpectedScale() * 96 / 72, 0.01);
    }
}

// The firmware window at each scale: its size, its centred place, each control's place, and every
// text it can show fully inside its control.
TEST_F(DisplayScale, TheFirmwareWindowGrowsWithItsTextsInside) {
    struct Row {
        double scale;
        Box window;  // size only; the place is the centre of the screen
        Box form1, button4, label7, notice;
    };
    const Row rows[] = {
        {1.0, {0, 0, 476, 406}, {0, 0, 476, 406}, {39, 287, 300, 74}, {35, 50, 415, 120}, {35, 176, 415, 104}},
        {1.25,
         {0, 0, 595, 508},
         {0, 0, 595, 508},
         {49, 359, 375, 93},
         {44, 63, 519, 150},
         {44, 220, 519, 130}},
        {1.5,
         {0, 0, 714, 609},
         {0, 0, 714, 609},
         {59, 431, 450, 111},
         {53, 75, 623, 180},
         {53, 264, 623, 156}},
        {1.75,
         {0, 0, 833, 711},
         {0, 0, 833, 711},
         {68, 502, 525, 130},
         {61, 88, 726, 210},
         {61, 308, 726, 182}},
        {2.0,
         {0, 0, 952, 812},
         {0, 0, 952, 812},
         {78, 574, 600, 148},
         {70, 100, 830, 240},
         {70, 352, 830, 208}},
    };
    const Row* row = std::find_if(std::begin(rows), std::end(rows),
                                  [](const Row& r) { return r.scale == ExpectedScale(); });
    ASSERT_NE(row, std::end(rows)) << "no row for the scale " << ExpectedScale();

    tool.writeTool("Firmware Revision : 56230a17\n");
    Brenlow form(tk::Obj("."));
    tk::Call({"wm", "deiconify", "."});
    tk::Call({"update"});
    const long long screenWidth = tk::Call({"winfo", "screenwidth", "."}).toInt();
    const long long screenHeight = tk::Call({"winfo", "screenheight", "."}).toInt();
    std::ostringstream centred;
    centred << row->window.width << "x" << row->window.height << "+" << (screenWidth - row->window.width) / 2
            << "+" << (screenHeight - row->window.height) / 2;
    EXPECT_EQ(tk::Call({"wm", "geometry", "."}).str(), centred.str());

    auto widget = [](const char* element) {
        return Fun::WidgetOf(Fun::GetElement("Brenlow", element), element);
    };
    EXPECT_EQ(PlacedAt(widget("Form_1")), row->form1);
    EXPECT_EQ(PlacedAt(widget("Button_4")), row->button4);
    EXPECT_EQ(PlacedAt(widget("Label_7")), row->label7);
    // Read back, the places are the form's own 96-dpi numbers.
    const Fun::ControlPlace label = Fun::GetControlPlace(widget("Label_7"));
    EXPECT_EQ(
        std::vector<long long>({label.x.pixels(), label.y.pixels(), label.w.pixels(), label.h.pixels()}),
        std::vector<long long>({35, 50, 415, 120}));
    const Fun::FormBox window = Fun::GetWindowBox(tk::Obj("."));
    EXPECT_EQ(std::vector<long long>({window.width, window.height}), std::vector<long long>({476, 406}));

    // Every text the check can leave in the label and on the button.
    for (const char* report :
         {"Firmware Revision : 56230a17\n", "Firmware Revision : 56240b31\n", "Access denied\n"}) {
        const firmware::Decision decision = firmware::Judge(report);
        Fun::SetText("Brenlow", "Button_4", decision.buttonText);
        Fun::SetText("Brenlow", "Label_7", decision.labelText.value_or("FW info: unknown"));
        tk::Call({"update"});
        EXPECT_EQ(testsupport::TextMisfit(widget("Button_4")), "") << report;
        EXPECT_EQ(testsupport::TextMisfit(widget("Label_7")), "") << report;
    }
    Fun::SetText("Brenlow", "Button_4", "Upgrade the system FW");
    tk::Call({"update"});
    EXPECT_EQ(testsupport::TextMisfit(widget("Button_4")), "");

    // The notice, between the label and the button.
    Brenlow_cmd::ShowNotice("Brenlow", app::kLockHeldMessage);
    EXPECT_EQ(PlacedAt(widget(Brenlow_cmd::kNoticeElement)), row->notice);
}

// Every state the firmware window can show, at each scale: the label's and the button's texts are
// the check's own, the notice says what the program adds, and no text runs past its widget.
TEST_F(DisplayScale, EveryStateOfTheFirmwareWindowShowsWhole) {
    const std::string old = "FW Revision : 56230a17\nThis is Older Version,\nPlease Upgrade FW to latest";
    const std::string latest = "FW Revision : 56240b31\n\nThis is latest Version,\nNo Need Upgrade";
    const app::FlashRecord completed = testsupport::CompletedFlashOfThisBoot();
    const app::FlashRecord interrupted = testsupport::InterruptedFlashOfThisBoot();
    // Another front end's flash: its keeper is this process, and its latest line as long as it is shown.
    app::FlashRecord running = interrupted;
    running.keeper = platform::ThisProcessIdentity();
    running.percent = 42;
    running.line = "Writing firmware image to disk 0 ... block 81234 of 200000 ... 42% (do not turn off)";
    const std::string damaged =
        "The firmware tool or image beside this program is damaged or has been changed (Pellwick.fluf: wrong "
        "digest). Get the program again from its publisher.";

    struct State {
        const char* name;
        const char* report;
        std::optional<app::FlashRecord> record;
        bool damage;      // the image changed after signing
        bool box;         // a box is shown (and closed) during the start-up
        bool lockHeld;    // the window as a check that found the lock held leaves it
        const char* button;
        const char* buttonState;
        std::string label;
        std::string notice;  // "" for none; "*" for the status of a running flash
    };
    const State states[] = {
        {"old", "Firmware Revision : 56230a17\n", {}, false, false, false, "Upgrade", "normal", old, ""},
        {"latest", "Firmware Revision : 56240b31\n", {}, false, false, false, "No Needed Upgrade", "disabled", latest,
         ""},
        {"no information", "Access denied\n", {}, false, true, false, "Exception in obtaining FW info", "disabled",
         "FW info: unknown", ""},
        {"refused package", "Firmware Revision : 56230a17\n", {}, true, true, false, "Exception in obtaining FW info",
         "disabled", "FW info: unknown", damaged},
        {"running flash followed", "Firmware Revision : 56230a17\n", running, false, false, false,
         "Upgrade the system FW", "disabled", "FW info: unknown", "*"},
        {"restart pending", "Firmware Revision : 56230a17\n", completed, false, false, false, "Upgrade", "disabled", old,
         app::kRestartPendingMessage},
        {"interrupted", "Firmware Revision : 56230a17\n", interrupted, false, false, false, "Upgrade", "normal", old,
         app::InterruptedText(interrupted)},
        {"lock held", "Firmware Revision : 56230a17\n", {}, false, false, true, "Exception in obtaining FW info",
         "disabled", "FW info: unknown", app::kLockHeldMessage},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        testsupport::ResetToolkitState();
        tk::Call({"wm", "geometry", ".", ""});
        std::filesystem::remove(tool.directory() / app::kFlashRecordName);
        tool.writeTool(state.report);
        if (state.damage) {
            // Other bytes of the same size, on a machine that keeps no copy of the package yet (a kept
            // copy of the signed image would run instead, its file not read again).
            std::filesystem::remove_all(tool.directory() / "kept-copies");
            std::ofstream(tool.directory() / "Orvald" / "Pellwick.fluf") << "imagE";
        }
        if (state.record) {
            ASSERT_TRUE(app::SaveFlashRecord(*state.record, false));
        }
        std::optional<testsupport::ClickWhenShown> box;
        if (state.box) box.emplace(".__tk__messagebox", ".__tk__messagebox.ok");
        auto form = std::make_unique<Brenlow>(tk::Obj("."));
        if (box) {
            EXPECT_TRUE(box->clicked());
        }
        box.reset();
        if (state.lockHeld) {
            // What the start-up check leaves after waiting a minute for a lock that stays held.
            Fun::SetText("Brenlow", "Label_7", "FW info: unknown");
            Fun::SetText("Brenlow", "Button_4", firmware::Judge("").buttonText);
            tk::Call({Fun::WidgetOf(Fun::GetElement("Brenlow", "Button_4"), ""), "configure", "-state", "disabled"});
            Brenlow_cmd::ShowNotice("Brenlow", app::kLockHeldMessage);
        }
        tk::Call({"wm", "deiconify", "."});
        tk::Call({"update"});

        auto text = [](const char* element) { return Fun::ToText(Fun::GetText("Brenlow", element)); };
        const tk::Obj button = Fun::WidgetOf(Fun::GetElement("Brenlow", "Button_4"), "Button_4");
        EXPECT_EQ(text("Button_4"), state.button);
        EXPECT_EQ(tk::Call({button, "cget", "-state"}).str(), state.buttonState);
        EXPECT_EQ(text("Label_7"), state.label);
        const std::string notice = text(Brenlow_cmd::kNoticeElement);
        if (std::string(state.notice) == "*") {
            EXPECT_EQ(notice.rfind(std::string(app::kFlashStatusText) + "\n", 0), 0u) << notice;
            EXPECT_NE(notice.find("42%   Writing firmware image"), std::string::npos) << notice;
        } else {
            EXPECT_EQ(notice, state.notice);
        }
        std::vector<tk::Obj> shown;
        testsupport::CollectTextWidgets(tk::Obj("."), shown);
        for (const tk::Obj& widget : shown) EXPECT_EQ(testsupport::TextMisfit(widget), "");

        if (state.record && state.record->keeper == running.keeper) {
            // The flash ends; the window checks again once it is followed to its end.
            app::FlashRecord ended = running;
            ended.endedAt = app::SecondsNow();
            ended.exitStatus = 1;
            ASSERT_TRUE(app::SaveFlashRecord(ended, false));
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (text("Button_4") != "Upgrade" && std::chrono::steady_clock::now() < until) {
                tk::Update();
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_EQ(text("Button_4"), "Upgrade");
            EXPECT_EQ(text(Brenlow_cmd::kNoticeElement), app::FlashEndText(app::ReadFlashState()));
            shown.clear();
            testsupport::CollectTextWidgets(tk::Obj("."), shown);
            for (const tk::Obj& widget : shown) EXPECT_EQ(testsupport::TextMisfit(widget), "");
        }
        form.reset();
    }
    std::filesystem::remove(tool.directory() / app::kFlashRecordName);
}

// The gallery at each scale: every text of its sections inside its control.
TEST_F(DisplayScale, TheGalleryShowsEveryTextWhole) {
    gallery::SetProgramDirectory(std::filesystem::read_symlink("/proc/self/exe").parent_path());
    Gallery gallery(tk::Obj("."));
    tk::Call({"wm", "deiconify", "."});
    tk::Call({"update"});
    EXPECT_EQ(Fun::GetWindowBox(tk::Obj(".")).width, 900);
    std::vector<tk::Obj> shown;
    testsupport::CollectTextWidgets(tk::Obj("."), shown);
    EXPECT_GT(shown.size(), 10u);
    for (const tk::Obj& widget : shown) EXPECT_EQ(testsupport::TextMisfit(widget), "");

    // Every list box shows all its items, or its scroll bar is there.
    for (const char* element : {"ListBox_104", "ListBox_61", "ListBox_64"}) {
        const tk::Obj list = Fun::WidgetOf(Fun::GetElement("Gallery", element), element);
        const bool whole = tk::Call({list, "yview"}).str() == "0.0 1.0";
        const tk::Obj bar(list.str() + "_scroll");
        const bool scrolls = tk::Call({"winfo", "exists", bar}).toBool() && tk::Call({"winfo", "ismapped", bar}).toBool();
        EXPECT_TRUE(whole != scrolls) << element << ": " << tk::Call({list, "yview"}).str();
    }

    // What the toolkit draws in fixed pixels is drawn at the scale: the combo box's arrow, the check
    // button's mark, the message box's icons; at 100 % all stay the toolkit's own.
    const double scale = ExpectedScale();
    EXPECT_EQ(tk::Call({"ttk::style", "lookup", "TCombobox", "-arrowsize"}).toInt(), std::llround(12 * scale));
    for (const char* icon : {"::tk::icons::warning", "::tk::icons::error", "::tk::icons::information"}) {
        EXPECT_EQ(tk::Call({"image", "width", icon}).toInt(), std::llround(32 * scale)) << icon;
        EXPECT_EQ(tk::Call({"image", "height", icon}).toInt(), std::llround(32 * scale)) << icon;
    }
    const tk::Obj check = Fun::WidgetOf(Fun::GetElement("Gallery", "Checkbutton_65"), "Checkbutton_65");
    if (scale == 1) {
        EXPECT_EQ(tk::Call({check, "cget", "-image"}).str(), "");
        EXPECT_TRUE(tk::Call({check, "cget", "-indicatoron"}).toBool());
    } else {
        for (const char* option : {"-image", "-selectimage"}) {
            const tk::Obj mark = tk::Call({check, "cget", option});
            EXPECT_EQ(tk::Call({"image", "width", mark}).toInt(), std::llround(13 * scale)) << option;
        }
        EXPECT_GT(tk::Call({"winfo", "reqwidth", check}).toInt(), std::llround(13 * scale));
    }
}

// The runtime's geometry at the scale: what a form gives in 96-dpi pixels, the screen shows scaled;
// fractions stay fractions; what is read back is the form's again. Scaling turned off for a toplevel
// leaves its geometry as given.
TEST_F(DisplayScale, TheRuntimesGeometryIsScaledAndReadBackInTheFormsUnits) {
    tk::EvalLiteral("toplevel .t; frame .t.f; canvas .t.c; toplevel .u; frame .u.f");
    Fun::CenterDlg("Nobody", tk::Obj(".t"), 300, 200);
    tk::Call({"update"});
    Fun::SetControlPlace(tk::Obj(".t.f"), 0.5, 10, 100, 0.25);
    Fun::SetControlPlace(tk::Obj(".u.f"), 0.5, 10, 100, 0.25);
    Fun::SetDisplayScaling(tk::Obj(".u"), false);
    Fun::SetControlPlace(tk::Obj(".u.f"), 0.5, 10, 100, 0.25);
    tk::Call({"update"});

    const long long screenWidth = tk::Call({"winfo", "screenwidth", "."}).toInt();
    const long long screenHeight = tk::Call({"winfo", "screenheight", "."}).toInt();
    std::ostringstream centred;
    centred << Scaled(300) << "x" << Scaled(200) << "+" << (screenWidth - Scaled(300)) / 2 << "+"
            << (screenHeight - Scaled(200)) / 2;
    EXPECT_EQ(tk::Call({"wm", "geometry", ".t"}).str(), centred.str());

    const tk::Obj info = tk::Call({"place", "info", ".t.f"});
    EXPECT_EQ(tk::Call({"dict", "get", info, "-relx"}).toDouble(), 0.5);
    EXPECT_EQ(PlaceValue(info, "-y"), Scaled(10));
    EXPECT_EQ(PlaceValue(info, "-width"), Scaled(100));
    EXPECT_EQ(tk::Call({"dict", "get", info, "-relheight"}).toDouble(), 0.25);
    const Fun::ControlPlace back = Fun::GetControlPlace(tk::Obj(".t.f"));
    EXPECT_TRUE(back.x.isFraction() && back.x.fraction() == 0.5);
    EXPECT_EQ(back.y.pixels(), 10);
    EXPECT_EQ(back.w.pixels(), 100);
    EXPECT_TRUE(back.h.isFraction() && back.h.fraction() == 0.25);
    EXPECT_EQ(Fun::GetWindowBox(tk::Obj(".t.f")).width, 100);
    EXPECT_EQ(Fun::GetWindowBox(tk::Obj(".t.f")).height, 50);

    // Off for .u: its pixels are the screen's.
    EXPECT_EQ(PlaceValue(tk::Call({"place", "info", ".u.f"}), "-width"), 100);
    EXPECT_EQ(Fun::ScaleOf(tk::Obj(".u.f")), 1.0);
    EXPECT_EQ(Fun::ScaleOf(tk::Obj(".t.f")), ExpectedScale());

    // The round rectangle's corners and radius.
    const Value item = Fun::SetRootRoundRectangle(tk::Obj(".t.c"), 0, 0, 200, 100);
    const tk::Obj coords = tk::Call({".t.c", "coords", Fun::ToObj(item)});
    std::vector<double> points;
    Tcl_Obj** items = nullptr;
    int count = 0;
    Tcl_ListObjGetElements(nullptr, coords.get(), &count, &items);
    for (int i = 0; i < count && i < 6; ++i) points.push_back(tk::Obj::Borrow(items[i]).toDouble());
    const double s = ExpectedScale();
    EXPECT_EQ(points, (std::vector<double>{25 * s, 0, 25 * s, 0, 175 * s, 0}));

    // A control's rounded corners.
    Fun::ShowRoundedRectangle(tk::Obj(".t.f"), 20, 20);
    const auto window = static_cast<platform::NativeWindow>(tk::Call({"winfo", "id", ".t.f"}).toInt());
    EXPECT_EQ(platform::WindowRegion(tk::NativeDisplay(), window),
              platform::RoundRectRegion(0, 0, static_cast<int>(tk::Call({"winfo", "width", ".t.f"}).toInt()),
                                        static_cast<int>(tk::Call({"winfo", "height", ".t.f"}).toInt()),
                                        static_cast<int>(Scaled(20)), static_cast<int>(Scaled(20))));
}

// The window controller's strips are bordersize pixels of the form deep.
TEST_F(DisplayScale, TheControllersStripsAreScaled) {
    tk::EvalLiteral(
        "toplevel .w -background white; wm overrideredirect .w 1; wm geometry .w 400x300+100+100; update");
    auto controller = Fun::WindowDraggable::Attach(tk::Obj(".w"), 8, "#444444").lock();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->bordersize, 8);
    const tk::WindowBox box = tk::BoxOf(tk::Obj(".w"));
    Fun::Event event;
    event.widget = tk::Obj(".w");
    event.x_root = box.x + 200;
    event.y_root = box.y + static_cast<int>(Scaled(8));  // within the top band only at this scale
    controller->Motion(event);
    ASSERT_TRUE(controller->top_drag);
    EXPECT_EQ(PlacedAt(controller->top_drag), (Box{0, 0, box.width, Scaled(8)}));
}

}  // namespace
