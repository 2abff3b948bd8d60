// Test support for real pointer input: xdotool runs while the toolkit processes the events it
// causes, and background errors are collected instead of printed.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Processes the toolkit's events for about `milliseconds`.
void Pump(int milliseconds);

// Runs "xdotool <arguments>" (a command line made by the test) while processing events, then lets
// the events it caused arrive.
void Xdotool(const std::string& arguments);

// The output of a shell command line made by the test.
std::string Output(const std::string& commandLine);

// The X window that holds a toplevel's content window: its parent, as xwininfo reports it.
unsigned long ToplevelWrapper(const std::string& toplevel);

// Collects the messages of background errors (failed handlers and timers) while it lives.
class BackgroundErrors {
public:
    BackgroundErrors();
    ~BackgroundErrors();
    std::vector<std::string> messages() const;
};

}  // namespace testsupport
