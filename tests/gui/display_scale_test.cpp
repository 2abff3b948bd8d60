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
#include <sstream>
#include <thread>

#include "app/Brenlow.h"
#include "app/Brenlow_cmd.h"
#include "app/firmware.h"
#include "app/program.h"
#include "examples/gallery/Gallery.h"
#include "platform/window_shape.h"
#include "fun/fun.h"
#include "tests/support/fake_tool.h"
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
        Box form1, button4, label7, status;
    };
    const Row rows[] = {
        {1.0, {0, 0, 476, 406}, {0, 0, 476, 406}, {39, 287, 300, 74}, {35, 50, 415, 120}, {39, 363, 420, 40}},
        {1.25,
         {0, 0, 595, 508},
         {0, 0, 595, 508},
         {49, 359, 375, 93},
         {44, 63, 519, 150},
         {49, 454, 525, 50}},
        {1.5,
         {0, 0, 714, 609},
         {0, 0, 714, 609},
         {59, 431, 450, 111},
         {53, 75, 623, 180},
         {59, 545, 630, 60}},
        {2.0,
         {0, 0, 952, 812},
         {0, 0, 952, 812},
         {78, 574, 600, 148},
         {70, 100, 830, 240},
         {78, 726, 840, 80}},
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

    // The status line of a flash, with a tool line as long as it shows (and no success).
    {
        std::ofstream script(tool.toolPath());
        script << "#!/bin/sh\ncase \"$1\" in -info) printf 'Firmware Revision : 56230a17\\n' ;;\n -upgrade)\n"
                  "  echo 'Writing firmware image to disk 0 ... block 81234 of 200000 ... 40%'; sleep 1.5 ;;\nesac\n";
    }
    tool.sign();
    Fun::SetText("Brenlow", "Button_4", "Upgrade");
    tk::Call({widget("Button_4"), "configure", "-state", "normal"});
    Box status;
    std::string statusMisfit = "never shown";
    std::string tickName;
    tk::Command tick([&](std::span<Tcl_Obj* const>) {
        if (tk::Call({"winfo", "exists", ".flash_status"}).toBool() &&
            tk::Call({".flash_status", "cget", "-text"}).str().find("40%") != std::string::npos) {
            tk::Call({"update", "idletasks"});
            status = PlacedAt(tk::Obj(".flash_status"));
            statusMisfit = testsupport::TextMisfit(tk::Obj(".flash_status"));
            return tk::Obj();
        }
        tk::Call({"after", 50, tickName});
        return tk::Obj();
    });
    tickName = tick.name();
    tk::Call({"after", 50, tickName});
    Brenlow_cmd::Button_4_onCommand("Brenlow", "Button_4");
    EXPECT_EQ(status, row->status);
    EXPECT_EQ(statusMisfit, "");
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
