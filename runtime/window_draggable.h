// The window move and resize controller: a toplevel without a system frame is moved by dragging
// its background (the toplevel itself or a canvas in it) and resized from its four edges and four
// corners through thin strips that appear when the pointer comes near an edge. Shortly after
// attaching, the window is made to show in the taskbar.
//
// A controller lives exactly as long as its toplevel: the toplevel's bindings and timers hold it,
// and it is freed when the toplevel is destroyed, after any of its handlers that is running.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runtime/placement.h"
#include "runtime/value.h"
#include "tk/obj.h"

namespace Fun {

class WindowDraggable {
public:
    // Attaches a controller to the toplevel `widget` (the application's root window or another
    // toplevel): binds <Enter>, <Motion>, <Leave>, <ButtonPress-1>, <ButtonRelease-1> and
    // <B1-Motion> on it, replacing its own bindings of these, and 10 ms later runs the taskbar
    // step. The result observes the controller; the toplevel owns it.
    static std::weak_ptr<WindowDraggable> Attach(const Value& widget, int bordersize = 6,
                                                 std::string bordercolor = "#444444");

    WindowDraggable(const WindowDraggable&) = delete;
    WindowDraggable& operator=(const WindowDraggable&) = delete;

    // The controller's state, open for reading.
    tk::Obj widget;           // the toplevel
    int bordersize = 6;       // depth of the edge bands and thickness of the strips (b)
    std::string bordercolor;  // background of the strips
    tk::Obj top_drag, left_drag, right_drag, bottom_drag;  // the strips (labels), null until needed
    std::optional<int> x, y;  // pointer position in screen coordinates while button 1 is down

    // The taskbar step for `toplevel`: the frame's style, then withdraw and, 10 ms later, deiconify.
    void ShowWindowIcoToBar(const tk::Obj& toplevel);

    // The handlers; each uses the event's widget and root coordinates.
    void Enter(const Event& event);
    void Motion(const Event& event);
    void Leave(const Event& event);
    void StartDrag(const Event& event);
    void StopDrag(const Event& event);
    void MoveDragPos(const Event& event);
    void MoveDragSize_H1(const Event& event);
    void MoveDragSize_H2(const Event& event);
    void MoveDragSize_V1(const Event& event);
    void MoveDragSize_V2(const Event& event);
    void MotionDragBorder(const Event& event);
    void LeaveDragBorder(const Event& event);
    void MoveDragSize_TL(const Event& event);
    void LeaveDragBorder_TL(const Event& event);
    void MoveDragSize_TR(const Event& event);
    void LeaveDragBorder_TR(const Event& event);
    void MoveDragSize_BL(const Event& event);
    void LeaveDragBorder_BL(const Event& event);
    void MoveDragSize_BR(const Event& event);
    void LeaveDragBorder_BR(const Event& event);

private:
    enum class Side { Top, Bottom, Left, Right };
    enum class Corner { TL, TR, BL, BR };
    struct Geometry {
        int X, Y, W, H;
    };

    WindowDraggable(tk::Obj toplevel, int bordersize, std::string bordercolor);
    void Bind(const tk::Obj& target, const char* pattern, const char* handler);
    Geometry ReadGeometry() const;
    bool PassesFilter(const Event& event) const;
    tk::Obj& Strip(Side side);
    tk::Obj& EnsureStrip(Side side);
    void PlaceStrip(Side side, int stripX, int stripY, int width, int height);
    void BindEdgeMode(Side side);
    void BindCornerMode(Side side, Corner corner);
    void RequestGeometry(int width, int height, int newX, int newY);
    void Resize(const Event& event, bool left, bool right, bool top, bool bottom);
    void LeaveCorner(Side first, Side second);

    // Runs the handler `name` for an event whose modifier state is `state`.
    void Dispatch(const std::string& name, const Event& event, int state);

    std::string command_;      // the toplevel's command that dispatches events to the handlers
    std::string stripPrefix_;  // path prefix of the strips
    // On X11 a strip left while button 1 is held is hidden at the release (see Dispatch).
    bool holdLeaveWhileDragging_ = false;
    struct PendingLeave {
        std::string handler;
        Event event;
    };
    std::optional<PendingLeave> pendingLeave_;
};

}  // namespace Fun
