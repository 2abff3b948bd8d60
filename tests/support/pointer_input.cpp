#include "tests/support/pointer_input.h"

#include <chrono>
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
