// Control placement, rounded shapes and the event adaptor.
#include "fun/placement.h"

#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/window_shape.h"
#include "fun/display_scale.h"
#include "fun/tk/interp.h"
#include "fun/tk/window_bound.h"

namespace Fun {

namespace {

platform::NativeWindow NativeWindowOf(const tk::Obj& widget) {
    return static_cast<platform::NativeWindow>(tk::Call({"winfo", "id", widget}).toInt());
}

// A toplevel's region goes on its content window and on the frame around it, where the screen
// sees it.
void ShapeToplevel(const tk::Obj& toplevel, int width, int height, int ellipseWidth, int ellipseHeight) {
    const auto frame = static_cast<platform::NativeWindow>(tk::Call({"wm", "frame", toplevel}).toInt());
    platform::SetToplevelRoundRectRegion(tk::NativeDisplay(), NativeWindowOf(toplevel), frame, width, height,
                                         ellipseWidth, ellipseHeight);
}

// The corners of a rounded toplevel, cut again at each change of its size, so that they stay cut
// while the user resizes the window. One watch per toplevel, ending with it; a later call on the
// same toplevel changes the watch's ellipse.
struct ToplevelShape {
    int ellipseWidth = 0;
    int ellipseHeight = 0;
};

void KeepToplevelShape(const tk::Obj& toplevel, int ellipseWidth, int ellipseHeight) {
    static std::unordered_map<std::string, std::weak_ptr<ToplevelShape>> watched;
    const auto found = watched.find(toplevel.str());
    std::shared_ptr<ToplevelShape> shape = found != watched.end() ? found->second.lock() : nullptr;
    if (!shape) {
        std::erase_if(watched, [](const auto& item) { return item.second.expired(); });
        shape = std::make_shared<ToplevelShape>();
        watched[toplevel.str()] = shape;
        tk::OnResizeWhileWindowLives(toplevel, [toplevel, shape](int width, int height) {
            ShapeToplevel(toplevel, width, height, shape->ellipseWidth, shape->ellipseHeight);
        });
    }
    shape->ellipseWidth = ellipseWidth;
    shape->ellipseHeight = ellipseHeight;
}

// The substitutions a bound handler receives, in this order.
constexpr const char* kEventSubstitutions[] = {"%W", "%T", "%x", "%y", "%X", "%Y", "%b",
                                               "%K", "%A", "%D", "%w", "%h", "%s"};

// A substitution the event kind does not have reads "??".
int Number(Tcl_Obj* word) {
    Tcl_WideInt value = 0;
    if (Tcl_GetWideIntFromObj(nullptr, word, &value) != TCL_OK) return 0;
    return static_cast<int>(value);
}

std::string Text(Tcl_Obj* word) {
    std::string text = tk::Obj::Borrow(word).str();
    return text == "??" ? std::string() : text;
}

Event EventFromSubstitutions(std::span<Tcl_Obj* const> words) {
    Event event;
    if (words.size() < std::size(kEventSubstitutions)) throw Error("an event binding lacks its substitutions");
    event.widget = tk::Obj::Borrow(words[0]);
    event.type = Number(words[1]);
    event.x = Number(words[2]);
    event.y = Number(words[3]);
    event.x_root = Number(words[4]);
    event.y_root = Number(words[5]);
    event.num = Number(words[6]);
    event.keysym = Text(words[7]);
    event.character = Text(words[8]);
    event.delta = Number(words[9]);
    event.width = Number(words[10]);
    event.height = Number(words[11]);
    event.state = Text(words[12]);
    return event;
}

}  // namespace

tk::Obj Place::ToObj() const { return isFraction_ ? tk::Obj(fraction_) : tk::Obj(pixels_); }

void SetControlPlace(const Value& control, Place x, Place y, Place w, Place h) {
    tk::Obj widget = WidgetOf(control, "control");
    const double scale = ScaleOf(widget);
    // Pixels are the form's; fractions follow the parent, which is scaled already.
    auto value = [scale](const Place& place) {
        return place.isFraction() ? tk::Obj(place.fraction())
                                  : tk::Obj(std::llround(static_cast<double>(place.pixels()) * scale));
    };
    tk::Call({"place", widget, "-x", 0, "-y", 0, "-width", 0, "-height", 0});
    tk::Call({"place", widget, "-relx", 0, "-rely", 0, "-relwidth", 0, "-relheight", 0});
    tk::Call({"place", widget, x.isFraction() ? "-relx" : "-x", value(x), y.isFraction() ? "-rely" : "-y",
              value(y), w.isFraction() ? "-relwidth" : "-width", value(w),
              h.isFraction() ? "-relheight" : "-height", value(h)});
}

void SetRoundedRectangle(const Value& control, int WidthEllipse, int HeightEllipse) {
    if (control.isNone()) return;
    tk::Obj widget = WidgetOf(control, "control");
    // The timer ends with the control: a control destroyed first is never touched.
    tk::AfterWhileWindowLives(widget, 10, [widget, WidthEllipse, HeightEllipse] {
        ShowRoundedRectangle(widget, WidthEllipse, HeightEllipse);
    });
}

void ShowRoundedRectangle(const Value& control, int WidthEllipse, int HeightEllipse) {
    tk::Obj widget = WidgetOf(control, "control");
    // The ellipses are the form's pixels; the control's size is the screen's.
    WidthEllipse = static_cast<int>(ScreenPixels(widget, WidthEllipse));
    HeightEllipse = static_cast<int>(ScreenPixels(widget, HeightEllipse));
    const int width = static_cast<int>(tk::Call({"winfo", "width", widget}).toInt());
    const int height = static_cast<int>(tk::Call({"winfo", "height", widget}).toInt());
    if (tk::Call({"winfo", "toplevel", widget}).str() != widget.str()) {
        platform::SetRoundRectRegion(tk::NativeDisplay(), NativeWindowOf(widget), width, height, WidthEllipse,
                                     HeightEllipse);
        return;
    }
    ShapeToplevel(widget, width, height, WidthEllipse, HeightEllipse);
    KeepToplevelShape(widget, WidthEllipse, HeightEllipse);
}

Value SetRootRoundRectangle(const Value& canvas, double x1, double y1, double x2, double y2, double radius,
                            const ItemOptions& options) {
    tk::Obj widget = WidgetOf(canvas, "canvas");
    // The corners and the radius are the form's pixels.
    const double scale = ScaleOf(widget);
    x1 *= scale;
    y1 *= scale;
    x2 *= scale;
    y2 *= scale;
    const double r = radius * scale;
    const double points[40] = {
        x1 + r, y1,     x1 + r, y1,     x2 - r, y1,     x2 - r, y1,     x2,     y1,
        x2,     y1 + r, x2,     y1 + r, x2,     y2 - r, x2,     y2 - r, x2,     y2,
        x2 - r, y2,     x2 - r, y2,     x1 + r, y2,     x1 + r, y2,     x1,     y2,
        x1,     y2 - r, x1,     y2 - r, x1,     y1 + r, x1,     y1 + r, x1,     y1,
    };
    std::vector<tk::Obj> words{widget, "create", "polygon"};
    for (double value : points) words.emplace_back(value);
    for (const auto& [name, value] : options) {
        std::string option = name.starts_with('-') ? name : "-" + name;
        if (option == "-smooth") throw Error("SetRootRoundRectangle sets smooth itself");
        words.emplace_back(option);
        words.push_back(ToObj(value));
    }
    words.emplace_back("-smooth");
    words.emplace_back(true);
    return tk::Call(words).toInt();
}

Value SetRootRoundRectangle(const Value& canvas, double x1, double y1, double x2, double y2,
                            const ItemOptions& options) {
    return SetRootRoundRectangle(canvas, x1, y1, x2, y2, kRoundRectangleRadius, options);
}

EventHandler EventFunction_Adaptor(NamedEventHandler fun, Params params) {
    return [fun = std::move(fun), params = std::move(params)](const Event& event) { return fun(event, params); };
}

void BindEvent(const Value& widget, const std::string& pattern, EventHandler handler) {
    tk::Obj window = WidgetOf(widget, "widget");
    std::string command = tk::CreateWindowCommand(window, [handler = std::move(handler)](std::span<Tcl_Obj* const> args) {
        return ToObj(handler(EventFromSubstitutions(args)));
    });
    // The script is made of the command's own name and the substitutions; no data goes into it.
    std::string script = "if {[" + tk::GuardedCall(command);
    for (const char* substitution : kEventSubstitutions) script += std::string(" ") + substitution;
    script += "] eq \"break\"} break";
    tk::Call({"bind", window, pattern, script});
}

}  // namespace Fun
