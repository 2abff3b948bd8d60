/*
 * Sends pointer input through the X server, reads back what the screen shows, and runs a window
 * manager for tests that need one. Tools run as shell commands; Xdotool keeps the toolkit's events
 * flowing while its command runs, whereas Output blocks until the command closes its output.
 * BackgroundErrors replaces the interpreter's error handler for as long as it lives.
 */
#include "tests/support/pointer_input.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "fun/tk/interp.h"

namespace testsupport {

void Pump(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        tk::Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    // Handles what arrived during the last sleep.
    tk::Update();
}

void Xdotool(const std::string& arguments) {
    const std::string line = "xdotool " + arguments;
    // Only the command runs on the other thread; the toolkit is called from this one alone.
    auto done = std::async(std::launch::async, [line] { return std::system(line.c_str()); });
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) tk::Update();
    done.get();
    tk::Call({"update"});
    // Events may still be on their way after xdotool has exited.
    Pump(40);
}

std::string Output(const std::string& commandLine) {
    std::string text;
    if (FILE* pipe = popen(commandLine.c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

unsigned long ToplevelWrapper(const std::string& toplevel) {
    const std::string tree = Output("xwininfo -tree -id " + tk::Call({"winfo", "id", toplevel}).str());
    const size_t at = tree.find("Parent window id: ");
    if (at == std::string::npos) return 0;
    // Skips the 18 characters of the label; parsing stops at the first character that is not a hex
    // digit.
    return std::stoul(tree.substr(at + 18), nullptr, 16);
}

unsigned long ScreenPixel(int x, int y) {
    auto* display = static_cast<Display*>(tk::NativeDisplay());
    // Waits until the server has carried out the drawing requested so far, so that the pixel is
    // current.
    XSync(display, False);
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    // Cannot be mistaken for a colour, as real results are masked to 24 bits.
    if (image == nullptr) return ~0UL;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // The virtual screens are TrueColor, 24 bits: the pixel is 0xRRGGBB.
    return pixel & 0xffffffUL;
}

bool Openbox::Start() {
    home_ = std::filesystem::temp_directory_path() / ("openbox-home-" + std::to_string(getpid()));
    std::filesystem::create_directories(home_);
    // The redirection keeps openbox from holding the pipe open, which would make Output wait for
    // it to exit.
    const std::string pid = Output("HOME='" + home_.string() + "' openbox --sm-disable >/dev/null 2>&1 & echo $!");
    pid_ = static_cast<pid_t>(std::atol(pid.c_str()));
    for (int i = 0; i < 100; ++i) {
        if (Output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos) return pid_ > 0;
        // No event processing: a test environment may start it before the toolkit's.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // After a timeout pid_ and home_ stay set, so Stop still has to be called.
    return false;
}

void Openbox::Stop() {
    // The check matters: kill with process id 0 would signal the test's own process group.
    if (pid_ > 0) kill(pid_, SIGTERM);
    pid_ = 0;
    if (!home_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
        home_.clear();
    }
}

// Use one instance at a time: a second one empties the shared list, and the first destroyed
// restores the usual handler.
BackgroundErrors::BackgroundErrors() {
    tk::EvalLiteral("set ::testBackgroundErrors {}; "
                    "interp bgerror {} {apply {{message options} {lappend ::testBackgroundErrors $message}}}");
}

BackgroundErrors::~BackgroundErrors() { tk::EvalLiteral("interp bgerror {} ::tkcxx::ReportBackgroundError"); }

std::vector<std::string> BackgroundErrors::messages() const {
    std::vector<std::string> result;
    tk::Obj list = tk::Call({"set", "::testBackgroundErrors"});
    Tcl_Obj** items = nullptr;
    int count = 0;
    if (Tcl_ListObjGetElements(nullptr, list.get(), &count, &items) == TCL_OK) {
        for (int i = 0; i < count; ++i) result.push_back(tk::Obj::Borrow(items[i]).str());
    }
    return result;
}

}  // namespace testsupport
