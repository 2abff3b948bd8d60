// The window move and resize controller.
#include "runtime/window_draggable.h"

#include <span>

#include "platform/taskbar.h"
#include "runtime/dialogs.h"
#include "tk/interp.h"
#include "tk/window_bound.h"

namespace Fun {

namespace {

using Handler = void (WindowDraggable::*)(const Event&);

struct NamedHandler {
    const char* name;
    Handler handler;
};

// Every handler a binding of the controller names, by the name the binding script gives.
constexpr NamedHandler kHandlers[] = {
    {"Enter", &WindowDraggable::Enter},
    {"Motion", &WindowDraggable::Motion},
    {"Leave", &WindowDraggable::Leave},
    {"StartDrag", &WindowDraggable::StartDrag},
    {"StopDrag", &WindowDraggable::StopDrag},
    {"MoveDragPos", &WindowDraggable::MoveDragPos},
    {"MoveDragSize_H1", &WindowDraggable::MoveDragSize_H1},
    {"MoveDragSize_H2", &WindowDraggable::MoveDragSize_H2},
    {"MoveDragSize_V1", &WindowDraggable::MoveDragSize_V1},
    {"MoveDragSize_V2", &WindowDraggable::MoveDragSize_V2},
    {"MotionDragBorder", &WindowDraggable::MotionDragBorder},
    {"LeaveDragBorder", &WindowDraggable::LeaveDragBorder},
    {"MoveDragSize_TL", &WindowDraggable::MoveDragSize_TL},
    {"LeaveDragBorder_TL", &WindowDraggable::LeaveDragBorder_TL},
    {"MoveDragSize_TR", &WindowDraggable::MoveDragSize_TR},
    {"LeaveDragBorder_TR", &WindowDraggable::LeaveDragBorder_TR},
    {"MoveDragSize_BL", &WindowDraggable::MoveDragSize_BL},
    {"LeaveDragBorder_BL", &WindowDraggable::LeaveDragBorder_BL},
    {"MoveDragSize_BR", &WindowDraggable::MoveDragSize_BR},
    {"LeaveDragBorder_BR", &WindowDraggable::LeaveDragBorder_BR},
};

int IntOf(Tcl_Obj* word) {
    int value = 0;
    if (Tcl_GetIntFromObj(nullptr, word, &value) != TCL_OK) return 0;
    return value;
}

int IntOf(const tk::Obj& value) { return static_cast<int>(value.toInt()); }

bool InRange(int value, int low, int high) { return low <= value && value <= high; }

std::string NextStripPrefix(const tk::Obj& toplevel) {
    static unsigned long counter = 0;
    std::string base = toplevel.str() == "." ? "" : toplevel.str();
    return base + ".__fun_drag" + std::to_string(++counter);
}

}  // namespace

std::weak_ptr<WindowDraggable> WindowDraggable::Attach(const Value& widget, int bordersize, std::string bordercolor) {
    std::shared_ptr<WindowDraggable> controller(
        new WindowDraggable(WidgetOf(widget, "widget"), bordersize, std::move(bordercolor)));
    // The toplevel's command holds the controller: both end when the toplevel is destroyed.
    controller->command_ = tk::CreateWindowCommand(controller->widget, [controller](std::span<Tcl_Obj* const> args) {
        if (args.size() < 4) throw Error("a window controller event needs: handler widget rootX rootY ?state?");
        Event event;
        event.widget = tk::Obj::Borrow(args[1]);
        event.x_root = IntOf(args[2]);
        event.y_root = IntOf(args[3]);
        controller->Dispatch(tk::Obj::Borrow(args[0]).str(), event, args.size() > 4 ? IntOf(args[4]) : 0);
        return tk::Obj();
    });
    controller->holdLeaveWhileDragging_ = tk::Call({"tk", "windowingsystem"}).str() == "x11";
    WindowDraggable& self = *controller;
    self.Bind(self.widget, "<Enter>", "Enter");
    self.Bind(self.widget, "<Motion>", "Motion");
    self.Bind(self.widget, "<Leave>", "Leave");
    self.Bind(self.widget, "<ButtonPress-1>", "StartDrag");
    self.Bind(self.widget, "<ButtonRelease-1>", "StopDrag");
    self.Bind(self.widget, "<B1-Motion>", "MoveDragPos");
    // The timer ends with the toplevel, and so does the controller it calls.
    tk::AfterWhileWindowLives(self.widget, 10, [&self] { self.ShowWindowIcoToBar(self.widget); });
    return controller;
}

WindowDraggable::WindowDraggable(tk::Obj toplevel, int size, std::string color)
    : widget(std::move(toplevel)), bordersize(size), bordercolor(std::move(color)) {
    stripPrefix_ = NextStripPrefix(widget);
}

void WindowDraggable::Bind(const tk::Obj& target, const char* pattern, const char* handler) {
    // The script is the controller's own command, a handler name and substitutions; no data.
    const bool leave = std::string_view(pattern) == "<Leave>";
    tk::Call({"bind", target, pattern, command_ + " " + handler + (leave ? " %W %X %Y %s" : " %W %X %Y")});
}

// A drag on a strip holds the pointer on the strip until button 1 is released. On Windows the
// toolkit keeps sending the drag's motion to the strip even after a <Leave> has hidden it; on X11
// the pointer grab belongs to the strip's window, and hiding the strip would end the drag there and
// hand the rest of the motion to the toplevel (which would move the window). So on X11 a strip's
// <Leave> with button 1 held waits for the release, and runs then if the pointer is no longer on the
// strip: the window's geometry follows the same steps on both systems.
void WindowDraggable::Dispatch(const std::string& name, const Event& event, int state) {
    constexpr int kButton1Mask = 1 << 8;
    if (holdLeaveWhileDragging_ && (state & kButton1Mask) && name.starts_with("LeaveDragBorder")) {
        pendingLeave_ = PendingLeave{name, event};
        return;
    }
    const NamedHandler* found = nullptr;
    for (const NamedHandler& entry : kHandlers) {
        if (name == entry.name) found = &entry;
    }
    if (found == nullptr) throw Error("no window controller handler \"" + name + "\"");
    (this->*(found->handler))(event);
    if (name == "StopDrag" && pendingLeave_ && pendingLeave_->event.widget.str() == event.widget.str()) {
        PendingLeave leave = std::move(*pendingLeave_);
        pendingLeave_.reset();
        if (tk::Call({"winfo", "containing", event.x_root, event.y_root}).str() != leave.event.widget.str()) {
            Dispatch(leave.handler, leave.event, 0);
        }
    }
}

WindowDraggable::Geometry WindowDraggable::ReadGeometry() const {
    return {IntOf(tk::Call({"winfo", "x", widget})), IntOf(tk::Call({"winfo", "y", widget})),
            IntOf(tk::Call({"winfo", "width", widget})), IntOf(tk::Call({"winfo", "height", widget}))};
}

bool WindowDraggable::PassesFilter(const Event& event) const {
    return event.widget.str() == widget.str() || tk::Call({"winfo", "class", event.widget}).str() == "Canvas";
}

tk::Obj& WindowDraggable::Strip(Side side) {
    switch (side) {
        case Side::Top: return top_drag;
        case Side::Bottom: return bottom_drag;
        case Side::Left: return left_drag;
        case Side::Right: break;
    }
    return right_drag;
}

tk::Obj& WindowDraggable::EnsureStrip(Side side) {
    tk::Obj& strip = Strip(side);
    if (!strip) {
        static constexpr const char* kSuffix[] = {"_top", "_bottom", "_left", "_right"};
        tk::Obj path(stripPrefix_ + kSuffix[static_cast<int>(side)]);
        tk::Call({"label", path});
        strip = path;
    }
    return strip;
}

void WindowDraggable::PlaceStrip(Side side, int stripX, int stripY, int width, int height) {
    tk::Call({"place", EnsureStrip(side), "-x", stripX, "-y", stripY, "-width", width, "-height", height});
}

void WindowDraggable::BindEdgeMode(Side side) {
    static constexpr const char* kEdgeHandler[] = {"MoveDragSize_V1", "MoveDragSize_V2", "MoveDragSize_H1",
                                                   "MoveDragSize_H2"};
    const tk::Obj& strip = Strip(side);
    Bind(strip, "<ButtonPress-1>", "StartDrag");
    Bind(strip, "<ButtonRelease-1>", "StopDrag");
    Bind(strip, "<B1-Motion>", kEdgeHandler[static_cast<int>(side)]);
    Bind(strip, "<Motion>", "MotionDragBorder");
    Bind(strip, "<Leave>", "LeaveDragBorder");
}

void WindowDraggable::BindCornerMode(Side side, Corner corner) {
    static constexpr const char* kResize[] = {"MoveDragSize_TL", "MoveDragSize_TR", "MoveDragSize_BL",
                                              "MoveDragSize_BR"};
    static constexpr const char* kLeave[] = {"LeaveDragBorder_TL", "LeaveDragBorder_TR", "LeaveDragBorder_BL",
                                             "LeaveDragBorder_BR"};
    const tk::Obj& strip = Strip(side);
    Bind(strip, "<ButtonPress-1>", "StartDrag");
    Bind(strip, "<ButtonRelease-1>", "StopDrag");
    Bind(strip, "<B1-Motion>", kResize[static_cast<int>(corner)]);
    Bind(strip, "<Leave>", kLeave[static_cast<int>(corner)]);
}

void WindowDraggable::RequestGeometry(int width, int height, int newX, int newY) {
    tk::Call({"wm", "geometry", widget, GeometryString(width, height, newX, newY)});
}

void WindowDraggable::ShowWindowIcoToBar(const tk::Obj& toplevel) {
    const auto window = static_cast<platform::NativeWindow>(tk::Call({"winfo", "id", toplevel}).toInt());
    platform::ShowInTaskbar(tk::NativeDisplay(), window);
    tk::Call({"wm", "withdraw", toplevel});
    tk::AfterWhileWindowLives(toplevel, 10, [toplevel] { tk::Call({"wm", "deiconify", toplevel}); });
}

void WindowDraggable::Enter(const Event&) {}

void WindowDraggable::Leave(const Event&) {}

void WindowDraggable::Motion(const Event& event) {
    if (!PassesFilter(event)) return;
    const Geometry g = ReadGeometry();
    const int px = event.x_root - g.X;
    const int py = event.y_root - g.Y;
    const int b = bordersize;
    struct Band {
        Side side;
        bool matches;
        int x, y, width, height;
    };
    const Band bands[] = {
        {Side::Top, InRange(py, 0, b), 0, 0, g.W, b},
        {Side::Bottom, InRange(py, g.H - b, g.H), 0, g.H - b, g.W, b},
        {Side::Left, InRange(px, 0, b), 0, 0, b, g.H},
        {Side::Right, InRange(px, g.W - b, g.W), g.W - b, 0, b, g.H},
    };
    for (const Band& band : bands) {
        if (!band.matches) continue;
        EnsureStrip(band.side);
        BindEdgeMode(band.side);
        PlaceStrip(band.side, band.x, band.y, band.width, band.height);
        tk::Call({Strip(band.side), "configure", "-background", bordercolor});
    }
}

void WindowDraggable::MotionDragBorder(const Event& event) {
    const Geometry g = ReadGeometry();
    const int px = event.x_root - g.X;
    const int py = event.y_root - g.Y;
    const int b = bordersize;
    const std::string path = event.widget.str();
    auto is = [&path](const tk::Obj& strip) { return strip && strip.str() == path; };
    struct Zone {
        bool matches;
        Corner corner;
        Side neighbour;
    };
    Side self;
    Zone zones[2];
    if (is(left_drag) || is(right_drag)) {
        const bool left = is(left_drag);
        self = left ? Side::Left : Side::Right;
        zones[0] = {InRange(py, 0, b), left ? Corner::TL : Corner::TR, Side::Top};
        zones[1] = {InRange(py, g.H - b, g.H), left ? Corner::BL : Corner::BR, Side::Bottom};
    } else if (is(top_drag) || is(bottom_drag)) {
        const bool top = is(top_drag);
        self = top ? Side::Top : Side::Bottom;
        zones[0] = {InRange(px, 0, b), top ? Corner::TL : Corner::BL, Side::Left};
        zones[1] = {InRange(px, g.W - b, g.W), top ? Corner::TR : Corner::BR, Side::Right};
    } else {
        return;
    }
    for (const Zone& zone : zones) {
        if (!zone.matches) continue;
        switch (zone.neighbour) {
            case Side::Top: PlaceStrip(Side::Top, 0, 0, g.W, b); break;
            case Side::Bottom: PlaceStrip(Side::Bottom, 0, g.H - b, g.W, b); break;
            case Side::Left: PlaceStrip(Side::Left, 0, 0, b, g.H); break;
            case Side::Right: PlaceStrip(Side::Right, g.W - b, 0, b, g.H); break;
        }
        BindCornerMode(zone.neighbour, zone.corner);
        BindCornerMode(self, zone.corner);
    }
}

void WindowDraggable::StartDrag(const Event& event) {
    x = event.x_root;
    y = event.y_root;
}

void WindowDraggable::StopDrag(const Event&) {
    x.reset();
    y.reset();
    tk::Call({widget, "configure", "-cursor", "arrow"});
}

void WindowDraggable::MoveDragPos(const Event& event) {
    if (!PassesFilter(event) || !x || !y) return;
    const int dx = event.x_root - *x;
    const int dy = event.y_root - *y;
    const Geometry g = ReadGeometry();
    RequestGeometry(g.W, g.H, g.X + dx, g.Y + dy);
    x = event.x_root;
    y = event.y_root;
}

// One resize step: the sides named move by the pointer's travel since the stored position.
void WindowDraggable::Resize(const Event& event, bool left, bool right, bool top, bool bottom) {
    if (!x || !y) return;
    const bool horizontal = left || right;
    const bool vertical = top || bottom;
    const int dx = horizontal ? event.x_root - *x : 0;
    const int dy = vertical ? event.y_root - *y : 0;
    const Geometry g = ReadGeometry();
    const int newX = left ? g.X + dx : g.X;
    const int newY = top ? g.Y + dy : g.Y;
    const int newW = left ? g.W - dx : right ? g.W + dx : g.W;
    const int newH = top ? g.H - dy : bottom ? g.H + dy : g.H;
    RequestGeometry(newW, newH, newX, newY);

    // Strip lengths follow the size the toolkit reports now; far strips sit at the computed size.
    const int b = bordersize;
    auto reportedWidth = [this] { return IntOf(tk::Call({"winfo", "width", widget})); };
    auto reportedHeight = [this] { return IntOf(tk::Call({"winfo", "height", widget})); };
    if (left) PlaceStrip(Side::Left, 0, 0, b, reportedHeight());
    if (right) PlaceStrip(Side::Right, newW - b, 0, b, vertical ? reportedHeight() : g.H);
    if (top) PlaceStrip(Side::Top, 0, 0, reportedWidth(), b);
    if (bottom) PlaceStrip(Side::Bottom, 0, newH - b, reportedWidth(), b);

    if (horizontal) x = event.x_root;
    if (vertical) y = event.y_root;
    tk::Call({widget, "configure", "-cursor", "plus"});
}

void WindowDraggable::MoveDragSize_H1(const Event& event) { Resize(event, true, false, false, false); }
void WindowDraggable::MoveDragSize_H2(const Event& event) { Resize(event, false, true, false, false); }
void WindowDraggable::MoveDragSize_V1(const Event& event) { Resize(event, false, false, true, false); }
void WindowDraggable::MoveDragSize_V2(const Event& event) { Resize(event, false, false, false, true); }
void WindowDraggable::MoveDragSize_TL(const Event& event) { Resize(event, true, false, true, false); }
void WindowDraggable::MoveDragSize_TR(const Event& event) { Resize(event, false, true, true, false); }
void WindowDraggable::MoveDragSize_BL(const Event& event) { Resize(event, true, false, false, true); }
void WindowDraggable::MoveDragSize_BR(const Event& event) { Resize(event, false, true, false, true); }

void WindowDraggable::LeaveDragBorder(const Event& event) { tk::Call({"place", "forget", event.widget}); }

void WindowDraggable::LeaveCorner(Side first, Side second) {
    tk::Call({"place", "forget", EnsureStrip(first)});
    tk::Call({"place", "forget", EnsureStrip(second)});
    tk::Call({widget, "configure", "-cursor", "arrow"});
}

void WindowDraggable::LeaveDragBorder_TL(const Event&) { LeaveCorner(Side::Left, Side::Top); }
void WindowDraggable::LeaveDragBorder_TR(const Event&) { LeaveCorner(Side::Right, Side::Top); }
void WindowDraggable::LeaveDragBorder_BL(const Event&) { LeaveCorner(Side::Left, Side::Bottom); }
void WindowDraggable::LeaveDragBorder_BR(const Event&) { LeaveCorner(Side::Right, Side::Bottom); }

}  // namespace Fun
