#include "tests/support/gui_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fun/fun.h"
#include "fun/tk/interp.h"

namespace testsupport {

namespace {
class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override { interp_ = std::make_unique<tk::Interp>("guitest"); }
    void TearDown() override { interp_.reset(); }

private:
    std::unique_ptr<tk::Interp> interp_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);
}  // namespace

void ResetToolkitState() {
    // The root window stays withdrawn: with no window manager on the virtual screen, nothing would
    // keep a dialog above it.
    tk::EvalLiteral("foreach w [winfo children .] {destroy $w}; wm withdraw .; wm title . guitest");
    Fun::G_UIElementArray.clear();
    Fun::G_UIElementVariableArray.clear();
    Fun::G_UIElementUserDataArray.clear();
    Fun::G_UIInputDataArray.clear();
}

std::thread RunAsync(std::string commandLine) {
    return std::thread([commandLine] { (void)std::system(commandLine.c_str()); });
}

void ClickWidget(const std::string& path, std::vector<std::thread>& workers) {
    tk::Obj widget(path);
    long long x = tk::Call({"winfo", "rootx", widget}).toInt() + tk::Call({"winfo", "width", widget}).toInt() / 2;
    long long y = tk::Call({"winfo", "rooty", widget}).toInt() + tk::Call({"winfo", "height", widget}).toInt() / 2;
    workers.push_back(RunAsync("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                               " click 1"));
}

ClickWhenShown::ClickWhenShown(std::string windowPath, std::string clickPath,
                               std::function<void(const std::string&)> inspect)
    : windowPath_(std::move(windowPath)), clickPath_(std::move(clickPath)), inspect_(std::move(inspect)) {
    tick_ = std::make_unique<tk::Command>([this](std::span<Tcl_Obj* const>) {
        poll();
        return tk::Obj();
    });
    tk::Call({"after", 50, tick_->name()});
}

ClickWhenShown::~ClickWhenShown() {
    for (auto& worker : workers_) worker.join();
}

void ClickWhenShown::poll() {
    if (clicked_) return;
    if (++tries_ > 200) {
        // Never shown or never clickable: close it so that the test fails instead of hanging.
        tk::Call({"catch", tk::Call({"list", "destroy", windowPath_})});
        return;
    }
    bool viewable = tk::Call({"winfo", "exists", clickPath_}).toBool() &&
                    tk::Call({"winfo", "viewable", clickPath_}).toBool();
    // Wait for two polls in a row so that the window has its final place on the screen.
    seenViewable_ = viewable ? seenViewable_ + 1 : 0;
    if (seenViewable_ >= 2) {
        if (inspect_) inspect_(windowPath_);
        ClickWidget(clickPath_, workers_);
        clicked_ = true;
        return;
    }
    tk::Call({"after", 50, tick_->name()});
}

}  // namespace testsupport
