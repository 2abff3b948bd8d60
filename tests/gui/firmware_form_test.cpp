// The start-up check and the upgrade button of the firmware form, with fake tools, real clicks and
// real dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "app/Brenlow.h"
#include "app/Brenlow_cmd.h"
#include "app/flash.h"
#include "app/flash_record.h"
#include "app/package.h"
#include "app/program.h"
#include "app/tool_run.h"
#include "platform/process_identity.h"
#include "fun/fun.h"
#include "tests/support/fake_tool.h"
#include "tests/support/flash_records.h"
#include "tests/support/gui_env.h"
#include "fun/tk/interp.h"

using Fun::Value;
using namespace std::chrono_literals;

namespace {

class FirmwareForm : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ResetToolkitState();
        app::SetProgramDirectory(tool.directory());
        setenv("BRENLOW_RESTART_LOG", tool.restartLog().c_str(), 1);
        // The upgrade's machine-wide lock, for this test program alone.
        setenv("BRENLOW_LOCK_DIR", tool.directory().c_str(), 1);
    }

    std::string Text(const char* element) { return Fun::ToText(Fun::GetText("Brenlow", element)); }
    // The window's notice, read back through the registry ("" before it has said anything).
    std::string Notice() { return Text(Brenlow_cmd::kNoticeElement); }
    std::string ButtonState() {
        return tk::Call({Fun::WidgetOf(Fun::GetElement("Brenlow", "Button_4"), ""), "cget", "-state"}).str();
    }
    std::string ButtonPath() { return Fun::WidgetOf(Fun::GetElement("Brenlow", "Button_4"), "").str(); }

    // Serves events until `done` holds or the time is up.
    template <class Pred>
    bool ServeUntil(Pred done, std::chrono::milliseconds limit = 15s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            tk::Update();
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // The form on the shown root window, after a start-up check that found the old revision.
    std::unique_ptr<Brenlow> OldRevisionForm() {
        tool.writeTool("Firmware Revision : 56230a17\n", upgradeOutput, upgradeSeconds);
        auto form = std::make_unique<Brenlow>(tk::Obj("."));
        tk::Call({"wm", "deiconify", "."});
        tk::Update();
        return form;
    }

    testsupport::FakeToolDirectory tool;
    std::string upgradeOutput = "Writing 100%\r\nUpgrade completed\r\n";
    double upgradeSeconds = 0;
};

TEST_F(FirmwareForm, VerdictsSetTheButtonAndTheLabel) {
    struct Case {
        const char* report;
        const char* state;
        const char* button;
        const char* label;
    };
    const Case cases[] = {
        {"Model\r\nFirmware Revision : 56230a17\r\n", "normal", "Upgrade",
         "FW Revision : 56230a17\nThis is Older Version,\nPlease Upgrade FW to latest"},
        {"Firmware Revision : 56240b31\n", "disabled", "No Needed Upgrade",
         "FW Revision : 56240b31\n\nThis is latest Version,\nNo Need Upgrade"},
    };
    for (const Case& c : cases) {
        tool.writeTool(c.report);
        Brenlow form(tk::Obj("."));
        EXPECT_EQ(ButtonState(), c.state) << c.report;
        EXPECT_EQ(Text("Button_4"), c.button);
        EXPECT_EQ(Text("Label_7"), c.label);
        EXPECT_EQ(tool.calls(), (std::vector<std::string>{"-info disk 0"}));
        std::filesystem::remove(tool.directory() / "Orvald" / "calls.log");
    }
}

TEST_F(FirmwareForm, NoInformationWarnsAfterDisablingTheButton) {
    for (const char* report : {"Access denied\n", ""}) {
        tool.writeTool(report);
        std::string message, stateDuringBox, buttonDuringBox;
        {
            testsupport::ClickWhenShown driver(".__tk__messagebox", ".__tk__messagebox.ok", [&](const std::string& w) {
                message = tk::Call({w + ".msg", "cget", "-text"}).str();
                stateDuringBox = ButtonState();
                buttonDuringBox = Text("Button_4");
            });
            Brenlow form(tk::Obj("."));
            EXPECT_TRUE(driver.clicked());
        }
        EXPECT_EQ(message, "Warning: getting FW info is abnormal. Please run the app as an administrator");
        EXPECT_EQ(stateDuringBox, "disabled");
        EXPECT_EQ(buttonDuringBox, "Exception in obtaining FW info");
        EXPECT_EQ(Text("Label_7"), "FW info: unknown");
        testsupport::ResetToolkitState();
    }
}

TEST_F(FirmwareForm, AClickRunsTheUpgradeTellsTheUserAndRestarts) {
    auto form = OldRevisionForm();
    std::vector<std::thread> clicks;
    std::string message;
    testsupport::ClickWhenShown okDriver(".__tk__messagebox", ".__tk__messagebox.ok", [&](const std::string& w) {
        message = tk::Call({w + ".msg", "cget", "-text"}).str();
        // The restart waits for the box.
        EXPECT_TRUE(tool.restartRequests().empty());
    });
    testsupport::ClickWidget(ButtonPath(), clicks);
    ASSERT_TRUE(ServeUntil([&] { return !tool.restartRequests().empty(); }));
    for (auto& t : clicks) t.join();

    EXPECT_EQ(message, "Warning:\nUpgrade completed, It will execute reboot to take effect");
    EXPECT_EQ(tool.restartRequests(), (std::vector<std::string>{"restart requested: -r -t 0"}));
    // The start-up check, the keeper's check under the lock, the flash of the image's checked copy.
    EXPECT_EQ(tool.calls(),
              (std::vector<std::string>{"-info disk 0", "-info disk 0", "-upgrade disk 0 1 <copies>/Pellwick.fluf"}));
    // Until the restart, the upgraded disk is not offered again.
    EXPECT_EQ(ButtonState(), "disabled");
    EXPECT_EQ(Text("Button_4"), "Upgrade");
    EXPECT_EQ(Text("Label_7"), "FW Revision : 56230a17\nThis is Older Version,\nPlease Upgrade FW to latest");
    EXPECT_EQ(Notice(), "The firmware was upgraded. Restart the computer for it to take effect.");
}

TEST_F(FirmwareForm, WithoutTheSuccessTextNothingHappens) {
    for (const char* output : {"Error: flash failed\n", "upgrade completed\n", ""}) {
        upgradeOutput = output;
        auto form = OldRevisionForm();
        // Two presses: two complete runs, each the keeper's check under the lock and the flash.
        tk::Call({ButtonPath(), "invoke"});
        tk::Call({ButtonPath(), "invoke"});
        EXPECT_TRUE(tool.restartRequests().empty()) << output;
        EXPECT_EQ(tool.calls().size(), 5u) << output;
        EXPECT_EQ(tk::Call({"winfo", "exists", ".__tk__messagebox"}).str(), "0");
        EXPECT_EQ(Text("Button_4"), "Upgrade");
        EXPECT_EQ(ButtonState(), "normal");
        EXPECT_EQ(Notice(), "");
        testsupport::ResetToolkitState();
        std::filesystem::remove(tool.directory() / "Orvald" / "calls.log");
    }
}

TEST_F(FirmwareForm, ADamagedPackageRunsNothingAndSaysWhy) {
    // At start-up: the box instead of the check's, the button disabled, the tool never run.
    struct Case {
        std::function<void()> damage;
        const char* why;
    };
    const Case cases[] = {
        {[&] { tool.removeTool(); }, "Quillmont.exe: missing"},
        {[&] { std::ofstream(tool.directory() / "Orvald" / "Pellwick.fluf", std::ios::app) << "!"; },
         "Pellwick.fluf: wrong size"},
        {[&] { std::ofstream(tool.directory() / "Orvald" / "Pellwick.fluf") << "imagE"; }, "Pellwick.fluf: wrong digest"},
    };
    for (const Case& c : cases) {
        tool.writeTool("Firmware Revision : 56230a17\n");
        c.damage();
        std::filesystem::remove(tool.directory() / "Orvald" / "calls.log");
        std::string message, stateDuringBox;
        {
            testsupport::ClickWhenShown driver(".__tk__messagebox", ".__tk__messagebox.ok", [&](const std::string& w) {
                message = tk::Call({w + ".msg", "cget", "-text"}).str();
                stateDuringBox = ButtonState();
            });
            Brenlow form(tk::Obj("."));
            EXPECT_TRUE(driver.clicked()) << c.why;
        }
        EXPECT_EQ(message, std::string("The firmware tool or image beside this program is damaged or has been changed (") +
                               c.why + "). Get the program again from its publisher.");
        EXPECT_EQ(stateDuringBox, "disabled");
        // After the box: the window of no information, and the reason stays in the notice.
        EXPECT_EQ(ButtonState(), "disabled");
        EXPECT_EQ(Text("Button_4"), "Exception in obtaining FW info");
        EXPECT_EQ(Text("Label_7"), "FW info: unknown");
        EXPECT_EQ(Notice(), message);
        EXPECT_TRUE(tool.calls().empty()) << c.why;
        testsupport::ResetToolkitState();
        std::filesystem::remove(tool.directory() / "Orvald" / "Pellwick.fluf");
    }
}

TEST_F(FirmwareForm, APackageChangedAfterTheCheckIsRefusedAtThePress) {
    auto form = OldRevisionForm();
    tool.removeTool();
    const std::string labelBefore = Text("Label_7");
    std::string message;
    {
        testsupport::ClickWhenShown driver(".__tk__messagebox", ".__tk__messagebox.ok", [&](const std::string& w) {
            message = tk::Call({w + ".msg", "cget", "-text"}).str();
        });
        tk::Call({ButtonPath(), "invoke"});
        EXPECT_TRUE(driver.clicked());
    }
    EXPECT_EQ(message, "The firmware tool or image beside this program is damaged or has been changed (Quillmont.exe: "
                       "missing). Get the program again from its publisher.");
    EXPECT_EQ(Text("Label_7"), labelBefore);
    EXPECT_EQ(Notice(), message);
    EXPECT_EQ(ButtonState(), "disabled");
    EXPECT_EQ(tool.calls(), (std::vector<std::string>{"-info disk 0"}));  // the start-up check's
    EXPECT_TRUE(tool.restartRequests().empty());
}

TEST_F(FirmwareForm, APackageOlderThanTheOneLastFlashedIsRefusedWithBothVersions) {
    app::FlashRecord flashed;
    flashed.startedAt = app::SecondsNow() - 120;
    flashed.endedAt = app::SecondsNow() - 60;
    flashed.boot = "an earlier boot";
    flashed.keeper = "1 0";
    flashed.completed = true;
    flashed.packageVersion = flashed.flashedVersion = "99.0";
    ASSERT_TRUE(app::SaveFlashRecord(flashed, false));
    auto form = OldRevisionForm();
    std::ifstream in(tool.directory() / "Orvald" / package::kManifestName);
    const std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string version = std::get<package::Manifest>(package::ParseManifest(manifest)).version;
    std::string message;
    {
        testsupport::ClickWhenShown driver(".__tk__messagebox", ".__tk__messagebox.ok", [&](const std::string& w) {
            message = tk::Call({w + ".msg", "cget", "-text"}).str();
        });
        tk::Call({ButtonPath(), "invoke"});
        EXPECT_TRUE(driver.clicked());
    }
    EXPECT_EQ(message, "The firmware package beside this program (version " + version +
                           ") is older than the one last flashed on this computer (version 99.0), so nothing was "
                           "run. To flash the older package all the same, run BrenlowCli upgrade --allow-older.");
    EXPECT_EQ(tool.calls(), (std::vector<std::string>{"-info disk 0"}));  // the start-up check's
    EXPECT_TRUE(tool.restartRequests().empty());
    std::filesystem::remove(tool.directory() / "last-flash.json");
}

TEST_F(FirmwareForm, AFlashShowsItsProgressAndTheStatusLineGoesAfterwards) {
    auto form = OldRevisionForm();
    // A flash that writes its percentage slowly, then a line with controls and markup in it.
    {
        std::ofstream script(tool.toolPath());
        script << "#!/bin/sh\ncase \"$1\" in -info) printf 'Firmware Revision : 56230a17\\n' ;;\n -upgrade)\n"
                  "  for p in 10 20 30 40; do echo \"Writing firmware ... $p%\"; sleep 0.4; done\n"
                  "  printf 'Verifying \\033[1m<b>{bold}</b> [exit]\\n'; sleep 1.5 ;;\nesac\n";
    }
    tool.sign();
    std::vector<std::string> seen;
    std::set<std::string> buttonStates;
    std::string tickName;
    bool running = true;
    const std::string status = "Upgrading the firmware. Do not turn off the computer.\n";
    tk::Command tick([&](std::span<Tcl_Obj* const>) {
        if (std::string text = Notice(); text.starts_with(status)) {
            if (seen.empty() || seen.back() != text) seen.push_back(text);
            buttonStates.insert(ButtonState());
        }
        if (running) tk::Call({"after", 50, tickName});
        return tk::Obj();
    });
    tickName = tick.name();
    tk::Call({"after", 50, tick.name()});
    std::vector<std::thread> clicks;
    testsupport::ClickWidget(ButtonPath(), clicks);
    ASSERT_TRUE(ServeUntil([&] { return !seen.empty(); }));
    ASSERT_TRUE(ServeUntil([&] { return !Notice().starts_with(status); }));
    running = false;
    for (auto& t : clicks) t.join();

    auto shown = [&](const std::string& part) {
        return std::any_of(seen.begin(), seen.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
    };
    // The button looks as it is while the flash runs: not pressable.
    EXPECT_EQ(buttonStates, (std::set<std::string>{"disabled"}));
    EXPECT_TRUE(shown("0:00")) << testing::PrintToString(seen);
    EXPECT_TRUE(shown("0:02")) << testing::PrintToString(seen);  // the clock ticks while the tool is silent
    EXPECT_TRUE(shown("10%   Writing firmware ... 10%")) << testing::PrintToString(seen);
    EXPECT_TRUE(shown("40%   Writing firmware ... 40%")) << testing::PrintToString(seen);
    // Shown literally: the escape as \x1B, markup and brackets as they are.
    EXPECT_TRUE(shown("   Verifying \\x1B[1m<b>{bold}</b> [exit]")) << testing::PrintToString(seen);
    // Afterwards the window is as the check left it.
    EXPECT_EQ(Notice(), "");
    EXPECT_NE(ButtonState(), "disabled");  // "active" while the pointer rests on it
    EXPECT_TRUE(tool.restartRequests().empty());
}

TEST_F(FirmwareForm, WhileTheToolRunsTheWindowServesEventsButTakesNoInput) {
    upgradeSeconds = 3;
    upgradeOutput = "Upgrade failed\n";  // no box, no restart: the run itself is what is watched
    auto form = OldRevisionForm();

    int ticks = 0;
    std::string tickName;
    std::string busyStatus, cursor, closeHandler;
    tk::Command tick([&](std::span<Tcl_Obj* const>) {
        ++ticks;
        if (ticks == 5) {
            busyStatus = tk::Call({"tk", "busy", "status", "."}).str();
            cursor = tk::Call({"tk", "busy", "cget", ".", "-cursor"}).str();
            closeHandler = tk::Call({"wm", "protocol", ".", "WM_DELETE_WINDOW"}).str();
            // A close request now is ignored.
            tk::EvalLiteral("eval [wm protocol . WM_DELETE_WINDOW]");
        }
        if (ticks == 8) {
            std::vector<std::thread> clicks;
            testsupport::ClickWidget(ButtonPath(), clicks);  // a second press while the first runs
            for (auto& t : clicks) t.join();
        }
        if (ticks < 20) tk::Call({"after", 100, tickName});
        return tk::Obj();
    });
    tickName = tick.name();
    tk::Call({"after", 100, tick.name()});

    std::vector<std::thread> clicks;
    testsupport::ClickWidget(ButtonPath(), clicks);
    ASSERT_TRUE(ServeUntil([&] { return tool.calls().size() == 3; }));
    ASSERT_TRUE(ServeUntil([&] { return tk::Call({"tk", "busy", "status", "."}).str() == "0"; }));
    for (auto& t : clicks) t.join();
    ServeUntil([&] { return ticks >= 20; });

    EXPECT_GE(ticks, 20);  // timers ran during the three seconds
    EXPECT_EQ(busyStatus, "1");
    EXPECT_EQ(cursor, "watch");
    EXPECT_EQ(closeHandler, "#");
    EXPECT_EQ(tk::Call({"winfo", "exists", "."}).str(), "1");
    EXPECT_EQ(tool.calls().size(), 3u);  // the click during the run started nothing
    EXPECT_EQ(tk::Call({"wm", "protocol", ".", "WM_DELETE_WINDOW"}).str(), "");
}

// Real keys that would reach the button if anything let them: traversal both ways, the keys that
// press a focused button, and an accelerator-like chord.
const char* const kKeysAtTheWindow =
    "xdotool key --delay 60 Tab space Tab Return KP_Enter shift+Tab space ISO_Left_Tab space alt+u Tab Tab space";

// Real input at the window while a tool runs: the keys above with the pointer on the background,
// then a click on the button and a scripted invoke of it.
void PressEverythingAt(const std::string& button, std::vector<std::thread>& input) {
    long long x = tk::Call({"winfo", "rootx", "."}).toInt() + 200;
    long long y = tk::Call({"winfo", "rooty", "."}).toInt() + 250;
    input.push_back(testsupport::RunAsync("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                                          " && " + kKeysAtTheWindow));
    testsupport::ClickWidget(button, input);
    tk::Call({button, "invoke"});
}

TEST_F(FirmwareForm, NoKeyOrPressDuringAnUpgradeStartsASecondOne) {
    upgradeSeconds = 3;
    auto form = OldRevisionForm();
    const std::string button = ButtonPath();
    tk::Call({"focus", "-force", button});

    // Every way into the handler while the tool runs: real keys and clicks, a scripted invoke and a
    // direct call of the handler.
    bool busyDuringKeys = false;
    std::vector<std::thread> input;
    tk::Command during([&](std::span<Tcl_Obj* const>) {
        busyDuringKeys = tk::Call({"tk", "busy", "status", "."}).toBool();
        PressEverythingAt(button, input);
        Brenlow_cmd::Button_4_onCommand("Brenlow", "Button_4");
        return tk::Obj();
    });
    tk::Call({"after", 600, during.name()});

    testsupport::ClickWhenShown okDriver(".__tk__messagebox", ".__tk__messagebox.ok");
    std::vector<std::thread> clicks;
    testsupport::ClickWidget(button, clicks);
    ASSERT_TRUE(ServeUntil([&] { return !tool.restartRequests().empty(); }));
    for (auto& t : clicks) t.join();
    for (auto& t : input) t.join();
    ServeUntil([] { return false; }, 1s);  // anything queued would arrive now

    EXPECT_TRUE(busyDuringKeys);
    EXPECT_EQ(tool.calls(),
              (std::vector<std::string>{"-info disk 0", "-info disk 0", "-upgrade disk 0 1 <copies>/Pellwick.fluf"}));
    EXPECT_EQ(tool.restartRequests(), (std::vector<std::string>{"restart requested: -r -t 0"}));
    // The run is over: the window takes input and closes again.
    EXPECT_EQ(tk::Call({"tk", "busy", "status", "."}).str(), "0");
    EXPECT_EQ(tk::Call({"wm", "protocol", ".", "WM_DELETE_WINDOW"}).str(), "");
    EXPECT_FALSE(app::ToolRunInProgress());
}

TEST_F(FirmwareForm, NoKeyDuringTheStartUpCheckRunsTheUpgrade) {
    tool.writeTool("Firmware Revision : 56230a17\n", "Upgrade completed\n", 0, 3);
    tk::Call({"wm", "deiconify", "."});
    std::string stateDuringCheck;
    std::vector<std::thread> input;
    tk::Command during([&](std::span<Tcl_Obj* const>) {
        std::string button = Fun::WidgetOf(Fun::GetElement("Brenlow", "Button_4"), "").str();
        stateDuringCheck = tk::Call({button, "cget", "-state"}).str();
        PressEverythingAt(button, input);
        return tk::Obj();
    });
    tk::Call({"after", 800, during.name()});
    Brenlow form(tk::Obj("."));
    for (auto& t : input) t.join();
    ServeUntil([] { return false; }, 1s);

    EXPECT_EQ(stateDuringCheck, "disabled");
    EXPECT_EQ(tool.calls(), (std::vector<std::string>{"-info disk 0"}));
    EXPECT_TRUE(tool.restartRequests().empty());
    EXPECT_NE(ButtonState(), "disabled");  // "active" when the pointer rests on it
    EXPECT_EQ(Text("Button_4"), "Upgrade");
}

TEST_F(FirmwareForm, AToolThatLeavesAProcessBehindIsJudgedWhenItEnds) {
    tool.leaveProcessBehind = true;
    auto form = OldRevisionForm();  // the report was read in full: the old revision, not "no information"
    EXPECT_EQ(Text("Button_4"), "Upgrade");
    EXPECT_NE(ButtonState(), "disabled");

    testsupport::ClickWhenShown okDriver(".__tk__messagebox", ".__tk__messagebox.ok");
    std::vector<std::thread> clicks;
    testsupport::ClickWidget(ButtonPath(), clicks);
    ASSERT_TRUE(ServeUntil([&] { return !tool.restartRequests().empty(); }));
    for (auto& t : clicks) t.join();
    EXPECT_TRUE(okDriver.clicked());
    EXPECT_EQ(tk::Call({"tk", "busy", "status", "."}).str(), "0");
    EXPECT_EQ(tk::Call({"wm", "protocol", ".", "WM_DELETE_WINDOW"}).str(), "");
}

}  // namespace

namespace {

// The start-up check tells what the record of the last flash holds: a completed flash of this boot
// keeps the button disabled until the restart, an interrupted one is told and the check decides.
TEST_F(FirmwareForm, TheRecordOfTheLastFlashIsTold) {
    const std::string old = "FW Revision : 56230a17\nThis is Older Version,\nPlease Upgrade FW to latest";
    const app::FlashRecord completed = testsupport::CompletedFlashOfThisBoot();
    app::FlashRecord earlierBoot = completed;
    earlierBoot.boot = "another boot";
    const app::FlashRecord interrupted = testsupport::InterruptedFlashOfThisBoot();
    struct Case {
        const char* name;
        std::optional<app::FlashRecord> record;
        const char* state;
        std::string notice;
    } cases[] = {
        {"none", std::nullopt, "normal", ""},
        {"awaiting the restart", completed, "disabled",
         "The firmware was upgraded. Restart the computer for it to take effect."},
        {"restarted since", earlierBoot, "normal", ""},
        {"interrupted", interrupted, "normal", app::InterruptedText(interrupted)},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(tool.directory() / "last-flash.json");
        if (c.record) {
            ASSERT_TRUE(app::SaveFlashRecord(*c.record, false));
        }
        auto form = OldRevisionForm();
        EXPECT_EQ(ButtonState(), c.state) << c.name;
        // The label's and the button's texts are the check's own; the record is told in the notice.
        EXPECT_EQ(Text("Label_7"), old) << c.name;
        EXPECT_EQ(Text("Button_4"), "Upgrade") << c.name;
        EXPECT_EQ(Notice(), c.notice) << c.name;
        form.reset();
        testsupport::ResetToolkitState();
    }
    EXPECT_NE(app::InterruptedText(interrupted).find("The last firmware upgrade was interrupted (started "),
              std::string::npos);
}

}  // namespace
