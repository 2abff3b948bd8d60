// Test support for real pointer input: xdotool runs while the toolkit processes the events it
// causes, and background errors are collected instead of printed.
#pragma once

#include <sys/types.h>

#include <filesystem>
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

// The colour of one pixel of the screen, as 0xRRGGBB, read from the root window (what the X server
// shows there, shaped windows and all).
unsigned long ScreenPixel(int x, int y);

// Debian's openbox on the test's screen, with a home of its own so that no user configuration is
// read. Start waits until it has taken the screen (at most about five seconds).
class Openbox {
public:
    bool Start();
    void Stop();
    ~Openbox() { Stop(); }

private:
    pid_t pid_ = 0;
    std::filesystem::path home_;
};

// Collects the messages of background errors (failed handlers and timers) while it lives.
class BackgroundErrors {
public:
    BackgroundErrors();
    ~BackgroundErrors();
    std::vector<std::string> messages() const;
};

}  // namespace testsupport
