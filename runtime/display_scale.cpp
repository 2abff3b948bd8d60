// The display's scale, and the windows whose forms size themselves.
#include "fun/display_scale.h"

#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

#include "fun/registry.h"
#include "tk/display_scale.h"
#include "fun/tk/interp.h"
#include "fun/tk/window_bound.h"

namespace Fun {

namespace {

// The toplevels with scaling turned off, by path. Each entry lives as long as a command tied to its
// toplevel, so that a later window of the same path starts scaled again.
std::unordered_map<std::string, std::weak_ptr<bool>>& Unscaled() {
    static std::unordered_map<std::string, std::weak_ptr<bool>> windows;
    return windows;
}

bool ScalingOff(const tk::Obj& widget) {
    auto& windows = Unscaled();
    // Spares the toolkit call in the usual case that no window has scaling turned off.
    if (windows.empty()) return false;
    // Scaling is switched per toplevel, so a widget is judged by the path of the toplevel that
    // holds it.
    const auto found = windows.find(tk::Call({"winfo", "toplevel", widget}).str());
    if (found == windows.end()) return false;
    if (found->second.expired()) {
        windows.erase(found);
        return false;
    }
    return true;
}

// A value of `place info`; a size that was never given reads "".
double PlacerValue(const tk::Obj& info, const char* key) {
    const tk::Obj value = tk::Call({"dict", "get", info, key});
    return value.str().empty() ? 0 : value.toDouble();
}

}  // namespace

double DisplayScale() { return tk::DisplayScale(); }

void SetDisplayScaling(const Value& window, bool on) {
    const tk::Obj toplevel = tk::Call({"winfo", "toplevel", WidgetOf(window, "window")});
    auto& windows = Unscaled();
    // Dead entries must go before the contains test below: a new window that reuses an old path
    // would otherwise count as marked already and stay scaled.
    std::erase_if(windows, [](const auto& item) { return item.second.expired(); });
    if (on) {
        windows.erase(toplevel.str());
        return;
    }
    // Without this test each repeated call would tie one more command to the window.
    if (windows.contains(toplevel.str())) return;
    auto mark = std::make_shared<bool>(true);
    windows[toplevel.str()] = mark;
    // The command does nothing when called; its captured copy is what keeps the mark alive after
    // this function returns. When the command goes with its toplevel, the weak pointer in the
    // table expires.
    tk::CreateWindowCommand(toplevel, [mark](std::span<Tcl_Obj* const>) { return tk::Obj(); });
}

double ScaleOf(const Value& widget) {
    const double scale = tk::DisplayScale();
    if (scale == 1) return 1;
    return ScalingOff(WidgetOf(widget, "widget")) ? 1 : scale;
}

long long ScreenPixels(const Value& widget, double formPixels) {
    // Halves round away from zero: at scale 1.25, 10 form pixels are 12.5 and become 13, and
    // FormPixels turns 13 (10.4) back into 10.
    return std::llround(formPixels * ScaleOf(widget));
}

long long FormPixels(const Value& widget, double screenPixels) {
    return std::llround(screenPixels / ScaleOf(widget));
}

ControlPlace GetControlPlace(const Value& control) {
    const tk::Obj widget = WidgetOf(control, "control");
    const tk::Obj info = tk::Call({"place", "info", widget});
    ControlPlace place;
    // A control not managed by the placer has empty info and gets the default place.
    if (tk::Call({"dict", "size", info}).toInt() == 0) return place;
    const double scale = ScaleOf(widget);
    auto value = [&](const char* absolute, const char* relative) -> Place {
        const double pixels = PlacerValue(info, absolute);
        const double fraction = PlacerValue(info, relative);
        // A fraction counts only when there is no pixel part, and it is not scaled: -x 0 with
        // -relx 0.5 gives 0.5. With -x 15 at scale 1.5 the result is 10 pixels, and a fraction
        // beside it is dropped.
        if (fraction != 0 && pixels == 0) return Place(fraction);
        return Place(std::llround(pixels / scale));
    };
    place.x = value("-x", "-relx");
    place.y = value("-y", "-rely");
    place.w = value("-width", "-relwidth");
    place.h = value("-height", "-relheight");
    return place;
}

FormBox GetWindowBox(const Value& window) {
    const tk::Obj widget = WidgetOf(window, "window");
    const tk::WindowBox box = tk::BoxOf(widget);
    const double scale = ScaleOf(widget);
    return {std::llround(box.x / scale), std::llround(box.y / scale), std::llround(box.width / scale),
            std::llround(box.height / scale)};
}

}  // namespace Fun
