// Test support for tests that need an X display: one toolkit interpreter for the whole test
// program, and real mouse clicks sent through the X server (xdotool) while a modal dialog waits.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fun/tk/command.h"
#include "fun/tk/obj.h"

namespace testsupport {

// Destroys every child of the root window and empties the registry tables.
void ResetToolkitState();

// Watches for a window to become viewable while the test is blocked in a modal dialog, then runs
// `inspect` on it (on the toolkit's thread) and clicks the centre of `clickPath` with the real
// mouse. Gives up after about ten seconds and destroys the window, so that a modal wait ends and
// the test fails on clicked() rather than hanging.
class ClickWhenShown {
public:
    ClickWhenShown(std::string windowPath, std::string clickPath,
                   std::function<void(const std::string& windowPath)> inspect = {});
    ~ClickWhenShown();
    bool clicked() const { return clicked_; }

private:
    void poll();
    std::string windowPath_;
    std::string clickPath_;
    std::function<void(const std::string&)> inspect_;
    std::unique_ptr<tk::Command> tick_;
    std::vector<std::thread> workers_;
    int tries_ = 0;
    int seenViewable_ = 0;
    bool clicked_ = false;
};

// Runs a shell command line made by the test itself (xdotool) on a helper thread.
std::thread RunAsync(std::string commandLine);

// A real click at the centre of a widget (asynchronous: the click arrives when events are processed).
void ClickWidget(const std::string& path, std::vector<std::thread>& workers);

}  // namespace testsupport
