#include "tests/support/pointer_input.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "tk/interp.h"

namespace testsupport {

void Pump(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        tk::Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    tk::Update();
}

void Xdotool(const std::string& arguments) {
    const std::string line = "xdotool " + arguments;
    auto done = std::async(std::launch::async, [line] { return std::system(line.c_str()); });
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) tk::Update();
    done.get();
    tk::Call({"update"});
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
    return std::stoul(tree.substr(at + 18), nullptr, 16);
}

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
