// The window move and resize controller.
#include "fun/window_draggable.h"

#include <span>
#include <utility>

#include "platform/taskbar.h"
#include "fun/dialogs.h"
#include "fun/display_scale.h"
#include "fun/tk/interp.h"
#include "fun/tk/window_bound.h"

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
    {"EnterDragBorder", &WindowDraggable::EnterDragBorder},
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

bool InRange(int value, int low, int high) { return low <= value && value <= high; }

constexpr int kButton1Mask = 1 << 8;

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
    WindowDraggable& self = *controller;
    self.Bind(self.widget, "<Enter>", "Enter");
    self.Bind(self.widget, "<Motion>", "Motion");
    self.Bind(self.widget, "<Leave>", "Leave");
    self.Bind(self.widget, "<ButtonPress-1>", "StartDrag");
    self.Bind(self.widget, "<ButtonRelease-1>", "StopDrag");
    self.Bind(self.widget, "<B1-Motion>", "MoveDragPos");
    // The pointer coming in from outside counts as a motion where it comes in.
    tk::OnPointerEntryWhileWindowLives(self.widget, [weak = std::weak_ptr<WindowDraggable>(controller)](
                                                        int rootX, int rootY, unsigned state) {
        if (auto alive = weak.lock()) alive->PointerEntered(rootX, rootY, state);
    });
    // The timer ends with the toplevel, and so does the controller it calls.
    tk::AfterWhileWindowLives(self.widget, 10, [&self] { self.ShowWindowIcoToBar(self.widget); });
    return controller;
}

WindowDraggable::WindowDraggable(tk::Obj toplevel, int size, std::string color)
    : widget(std::move(toplevel)), bordersize(size), bordercolor(std::move(color)) {
    // The strips are as deep as the form asks, at the display's scale.
    depth_ = static_cast<int>(ScreenPixels(widget, bordersize));
    stripPrefix_ = NextStripPrefix(widget);
    path_ = widget.str();
}

// The script is the controller's own command, a handler name and substitutions; no data. It does
// nothing once the toplevel and its command are gone: a gesture that ends in a destroy (a Close
// button's release, a press whose canvas binding destroys the window) still reaches the
// toplevel's binding of the same event.
void WindowDraggable::Bind(const tk::Obj& target, const char* pattern, const char* handler) {
    const std::string_view kind(pattern);
    const bool crossing = kind == "<Leave>" || kind == "<Enter>";
    const std::string call = tk::GuardedCall(command_) + " " + handler + (crossing ? " %W %X %Y %s" : " %W %X %Y");
    tk::Call({"bind", target, pattern, call});
}

// While button 1 is held, the drag owns the pointer: the toolkit sends every motion to the window
// the button went down on (on X11 by the server's grab, on Windows by the toolkit's capture) until
// the release, and a crossing of a strip in that time is left alone. Hiding the strip under a drag
// would end the drag on X11 and only blank it on Windows; so the strip stays, and a strip the
// pointer is no longer on is left after the release, when both systems report that crossing.
void WindowDraggable::Dispatch(const std::string& name, const Event& event, int state) {
    if ((state & kButton1Mask) && (name == "EnterDragBorder" || name.starts_with("LeaveDragBorder"))) return;
    for (const NamedHandler& entry : kHandlers) {
        if (name == entry.name) {
            (this->*(entry.handler))(event);
            return;
        }
    }
    throw Error("no window controller handler \"" + name + "\"");
}

tk::WindowBox WindowDraggable::ReadGeometry() const { return tk::BoxOf(widget); }

bool WindowDraggable::PassesFilter(const Event& event) const {
    return event.widget.str() == path_ || tk::ClassOf(event.widget) == "Canvas";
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

const tk::Obj& WindowDraggable::Strip(Side side) const { return const_cast<WindowDraggable*>(this)->Strip(side); }

// The strips of a corner: the left or right one, then the top or bottom one.
std::pair<WindowDraggable::Side, WindowDraggable::Side> WindowDraggable::SidesOf(Corner corner) {
    switch (corner) {
        case Corner::TL: return {Side::Left, Side::Top};
        case Corner::TR: return {Side::Right, Side::Top};
        case Corner::BL: return {Side::Left, Side::Bottom};
        case Corner::BR: break;
    }
    return {Side::Right, Side::Bottom};
}

tk::Obj& WindowDraggable::EnsureStrip(Side side) {
    tk::Obj& strip = Strip(side);
    if (!strip) {
        static constexpr const char* kSuffix[] = {"_top", "_bottom", "_left", "_right"};
        tk::Obj path(stripPrefix_ + kSuffix[static_cast<int>(side)]);
        tk::Call({"label", path});
        // A strip is moved on every step of a drag, and its repaint after each move covers the
        // exposures that the move causes.
        tk::SkipCoveredRepaints(path);
        strip = path;
        Bind(strip, "<Enter>", "EnterDragBorder");
    }
    return strip;
}

// Places a strip, unless the controller placed it there already and it is shown: a drag step
// places again only the strips that move.
void WindowDraggable::PlaceStrip(Side side, int stripX, int stripY, int width, int height) {
    Placement& placed = placed_[static_cast<int>(side)];
    const Placement wanted{true, stripX, stripY, width, height};
    tk::Obj& strip = EnsureStrip(side);
    if (placed.shown && placed.x == stripX && placed.y == stripY && placed.width == width && placed.height == height) {
        return;
    }
    tk::Call({"place", strip, "-x", stripX, "-y", stripY, "-width", width, "-height", height});
    placed = wanted;
}

void WindowDraggable::HideStrip(Side side) {
    tk::Call({"place", "forget", EnsureStrip(side)});
    placed_[static_cast<int>(side)].shown = false;
}

void WindowDraggable::BindEdgeMode(Side side) {
    static constexpr const char* kEdgeHandler[] = {"MoveDragSize_V1", "MoveDragSize_V2", "MoveDragSize_H1",
                                                   "MoveDragSize_H2"};
    Mode& mode = mode_[static_cast<int>(side)];
    if (mode == Mode::Edge) return;
    const tk::Obj& strip = Strip(side);
    Bind(strip, "<ButtonPress-1>", "StartDrag");
    Bind(strip, "<ButtonRelease-1>", "StopDrag");
    Bind(strip, "<B1-Motion>", kEdgeHandler[static_cast<int>(side)]);
    Bind(strip, "<Motion>", "MotionDragBorder");
    Bind(strip, "<Leave>", "LeaveDragBorder");
    mode = Mode::Edge;
}

void WindowDraggable::BindCornerMode(Side side, Corner corner) {
    static constexpr const char* kResize[] = {"MoveDragSize_TL", "MoveDragSize_TR", "MoveDragSize_BL",
                                              "MoveDragSize_BR"};
    static constexpr const char* kLeave[] = {"LeaveDragBorder_TL", "LeaveDragBorder_TR", "LeaveDragBorder_BL",
                                             "LeaveDragBorder_BR"};
    static constexpr Mode kMode[] = {Mode::TL, Mode::TR, Mode::BL, Mode::BR};
    Mode& mode = mode_[static_cast<int>(side)];
    if (mode == kMode[static_cast<int>(corner)]) return;
    const tk::Obj& strip = Strip(side);
    Bind(strip, "<ButtonPress-1>", "StartDrag");
    Bind(strip, "<ButtonRelease-1>", "StopDrag");
    Bind(strip, "<B1-Motion>", kResize[static_cast<int>(corner)]);
    Bind(strip, "<Leave>", kLeave[static_cast<int>(corner)]);
    mode = kMode[static_cast<int>(corner)];
}

// Sets the toplevel's cursor option, unless it has that value already.
void WindowDraggable::SetCursor(const char* cursor) {
    if (tk::Call({widget, "cget", "-cursor"}).str() != cursor) tk::Call({widget, "configure", "-cursor", cursor});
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
    const tk::WindowBox g = ReadGeometry();
    const int px = event.x_root - g.x;
    const int py = event.y_root - g.y;
    const int b = depth_;
    struct Band {
        Side side;
        bool matches;
        int x, y, width, height;
    };
    const Band bands[] = {
        {Side::Top, InRange(py, 0, b), 0, 0, g.width, b},
        {Side::Bottom, InRange(py, g.height - b, g.height), 0, g.height - b, g.width, b},
        {Side::Left, InRange(px, 0, b), 0, 0, b, g.height},
        {Side::Right, InRange(px, g.width - b, g.width), g.width - b, 0, b, g.height},
    };
    for (const Band& band : bands) {
        if (!band.matches) continue;
        EnsureStrip(band.side);
        BindEdgeMode(band.side);
        PlaceStrip(band.side, band.x, band.y, band.width, band.height);
        const tk::Obj& strip = Strip(band.side);
        if (tk::Call({strip, "cget", "-background"}).str() != bordercolor) {
            tk::Call({strip, "configure", "-background", bordercolor});
        }
    }
}

void WindowDraggable::MotionDragBorder(const Event& event) {
    const tk::WindowBox g = ReadGeometry();
    const int px = event.x_root - g.x;
    const int py = event.y_root - g.y;
    const int b = depth_;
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
        zones[1] = {InRange(py, g.height - b, g.height), left ? Corner::BL : Corner::BR, Side::Bottom};
    } else if (is(top_drag) || is(bottom_drag)) {
        const bool top = is(top_drag);
        self = top ? Side::Top : Side::Bottom;
        zones[0] = {InRange(px, 0, b), top ? Corner::TL : Corner::BL, Side::Left};
        zones[1] = {InRange(px, g.width - b, g.width), top ? Corner::TR : Corner::BR, Side::Right};
    } else {
        return;
    }
    for (const Zone& zone : zones) {
        if (!zone.matches) continue;
        switch (zone.neighbour) {
            case Side::Top: PlaceStrip(Side::Top, 0, 0, g.width, b); break;
            case Side::Bottom: PlaceStrip(Side::Bottom, 0, g.height - b, g.width, b); break;
            case Side::Left: PlaceStrip(Side::Left, 0, 0, b, g.height); break;
            case Side::Right: PlaceStrip(Side::Right, g.width - b, 0, b, g.height); break;
        }
        BindCornerMode(zone.neighbour, zone.corner);
        BindCornerMode(self, zone.corner);
    }
}

void WindowDraggable::EnterDragBorder(const Event& event) { MotionDragBorder(event); }

// The toolkit on Windows reports a pointer that comes into the window from outside with an Enter
// event alone, and no motion at that point (X11 reports both): the entry counts as a motion of the
// widget under the pointer there, so that a pointer coming straight into a band shows its strips on
// both systems. With button 1 held it is a drag's motion, which does not show strips.
void WindowDraggable::PointerEntered(int rootX, int rootY, unsigned state) {
    if (state & kButton1Mask) return;
    tk::Obj under = tk::Call({"winfo", "containing", "-displayof", widget, rootX, rootY});
    if (under.str().empty()) return;
    Event event;
    event.widget = under;
    event.x_root = rootX;
    event.y_root = rootY;
    Motion(event);
}

void WindowDraggable::StartDrag(const Event& event) {
    x = event.x_root;
    y = event.y_root;
}

void WindowDraggable::StopDrag(const Event&) {
    x.reset();
    y.reset();
    SetCursor("arrow");
}

void WindowDraggable::MoveDragPos(const Event& event) {
    if (!x || !y || !PassesFilter(event)) return;
    const int dx = event.x_root - *x;
    const int dy = event.y_root - *y;
    const tk::WindowBox g = ReadGeometry();
    RequestGeometry(g.width, g.height, g.x + dx, g.y + dy);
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
    const tk::WindowBox g = ReadGeometry();
    const int newX = left ? g.x + dx : g.x;
    const int newY = top ? g.y + dy : g.y;
    const int newW = left ? g.width - dx : right ? g.width + dx : g.width;
    const int newH = top ? g.height - dy : bottom ? g.height + dy : g.height;
    RequestGeometry(newW, newH, newX, newY);

    // Strip lengths follow the size the toolkit reports now; far strips sit at the computed size.
    const int b = depth_;
    const tk::WindowBox reported = ReadGeometry();
    if (left) PlaceStrip(Side::Left, 0, 0, b, reported.height);
    if (right) PlaceStrip(Side::Right, newW - b, 0, b, vertical ? reported.height : g.height);
    if (top) PlaceStrip(Side::Top, 0, 0, reported.width, b);
    if (bottom) PlaceStrip(Side::Bottom, 0, newH - b, reported.width, b);

    if (horizontal) x = event.x_root;
    if (vertical) y = event.y_root;
    SetCursor("plus");
}

void WindowDraggable::MoveDragSize_H1(const Event& event) { Resize(event, true, false, false, false); }
void WindowDraggable::MoveDragSize_H2(const Event& event) { Resize(event, false, true, false, false); }
void WindowDraggable::MoveDragSize_V1(const Event& event) { Resize(event, false, false, true, false); }
void WindowDraggable::MoveDragSize_V2(const Event& event) { Resize(event, false, false, false, true); }
void WindowDraggable::MoveDragSize_TL(const Event& event) { Resize(event, true, false, true, false); }
void WindowDraggable::MoveDragSize_TR(const Event& event) { Resize(event, false, true, true, false); }
void WindowDraggable::MoveDragSize_BL(const Event& event) { Resize(event, true, false, false, true); }
void WindowDraggable::MoveDragSize_BR(const Event& event) { Resize(event, false, true, false, true); }

void WindowDraggable::LeaveDragBorder(const Event& event) {
    const std::string path = event.widget.str();
    for (Side side : {Side::Top, Side::Bottom, Side::Left, Side::Right}) {
        if (Strip(side) && Strip(side).str() == path) {
            HideStrip(side);
            return;
        }
    }
    tk::Call({"place", "forget", event.widget});
}

// True when the pointer, having left one strip of `corner`, stands on the corner's other strip
// inside the corner zone. That crossing is the pointer passing between the two strips of the
// corner, or (most often) the second strip appearing under a pointer that did not move: X11 and
// the toolkit on Windows report a strip mapped under the pointer as the pointer leaving the strip
// below. The strips of the corner stay then, as they stay while the pointer moves in the zone.
bool WindowDraggable::PartnerHoldsPointer(Corner corner, const Event& event) const {
    const tk::WindowBox g = ReadGeometry();
    const int px = event.x_root - g.x;
    const int py = event.y_root - g.y;
    const int b = depth_;
    const bool leftSide = corner == Corner::TL || corner == Corner::BL;
    const bool topSide = corner == Corner::TL || corner == Corner::TR;
    const bool inZone = (leftSide ? InRange(px, 0, b) : InRange(px, g.width - b, g.width)) &&
                        (topSide ? InRange(py, 0, b) : InRange(py, g.height - b, g.height));
    if (!inZone) return false;
    const std::string under = tk::Call({"winfo", "containing", "-displayof", widget, event.x_root, event.y_root}).str();
    const std::string left = event.widget.str();
    const auto [vertical, horizontal] = SidesOf(corner);
    for (Side side : {vertical, horizontal}) {
        const tk::Obj& strip = Strip(side);
        if (strip && strip.str() == under && under != left && placed_[static_cast<int>(side)].shown) return true;
    }
    return false;
}

void WindowDraggable::LeaveCorner(Corner corner, const Event& event) {
    if (PartnerHoldsPointer(corner, event)) return;
    const auto [vertical, horizontal] = SidesOf(corner);
    HideStrip(vertical);
    HideStrip(horizontal);
    SetCursor("arrow");
}

void WindowDraggable::LeaveDragBorder_TL(const Event& event) { LeaveCorner(Corner::TL, event); }
void WindowDraggable::LeaveDragBorder_TR(const Event& event) { LeaveCorner(Corner::TR, event); }
void WindowDraggable::LeaveDragBorder_BL(const Event& event) { LeaveCorner(Corner::BL, event); }
void WindowDraggable::LeaveDragBorder_BR(const Event& event) { LeaveCorner(Corner::BR, event); }

}  // namespace Fun
