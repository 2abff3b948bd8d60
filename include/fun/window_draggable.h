/// @file
/// The window move and resize controller: a toplevel without a system frame is moved by dragging
/// its background (the toplevel itself or a canvas in it) and resized from its four edges and four
/// corners through thin strips that appear when the pointer comes near an edge. Shortly after
/// attaching, the window is made to show in the taskbar.
///
/// The pointer's crossings are taken the same way on X11 and on Windows: a strip that appears under a
/// pointer standing still is entered (and the strip below left) as if the pointer had moved there;
/// entering a strip counts as a motion on it, so a corner zone reached from any direction makes
/// that corner active; passing between the two strips of an active corner inside its zone keeps
/// them; the pointer coming into the window from outside counts as a motion there; and while
/// button 1 is held, crossings of the strips wait for the release.
///
/// The strips are bordersize pixels of the form deep, at the display's scale
/// (fun/display_scale.h); the controller applies no size limits of its own.
///
/// A controller lives exactly as long as its toplevel: the toplevel's bindings and timers hold it,
/// and it is freed when the toplevel is destroyed, after any of its handlers that is running. A
/// binding of the controller that fires after that (the toplevel's own binding of an event whose
/// earlier binding destroyed the window) does nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fun/placement.h"
#include "fun/value.h"
#include "fun/tk/obj.h"
#include "fun/tk/window_bound.h"

namespace Fun {

/// The controller that moves a toplevel by its background and resizes it from strips along its edges
/// and corners (made with Attach).
class WindowDraggable {
public:
    /// Attaches a controller to the toplevel `widget` (the application's root window or another
    /// toplevel): binds `<Enter>`, `<Motion>`, `<Leave>`, `<ButtonPress-1>`, `<ButtonRelease-1>` and
    /// `<B1-Motion>` on it, replacing its own bindings of these, and 10 ms later runs the taskbar
    /// step. The result observes the controller; the toplevel owns it.
    static std::weak_ptr<WindowDraggable> Attach(const Value& widget, int bordersize = 6,
                                                 std::string bordercolor = "#444444");

    WindowDraggable(const WindowDraggable&) = delete;
    WindowDraggable& operator=(const WindowDraggable&) = delete;

    /// The controller's state, open for reading.
    tk::Obj widget;           ///< the toplevel
    int bordersize = 6;       ///< depth of the edge bands and thickness of the strips, in the form's pixels
    std::string bordercolor;  ///< background of the strips
    /// The strips (labels), null until needed.
    ///@{
    tk::Obj top_drag, left_drag, right_drag, bottom_drag;
    ///@}
    /// The pointer's position in screen coordinates while button 1 is down.
    ///@{
    std::optional<int> x, y;
    ///@}

    /// The taskbar step for `toplevel`: the frame's style, then withdraw and, 10 ms later, deiconify.
    void ShowWindowIcoToBar(const tk::Obj& toplevel);

    /// The handlers, bound by Attach and by the strips; each uses the event's widget and root
    /// coordinates.
    ///@{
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
    ///@}
    /// "<Enter>" of every strip, bound when the strip is made: entering a strip works as a motion on
    /// it (MotionDragBorder), so that a strip that appears under a pointer standing in a corner zone
    /// (or that the pointer enters there) makes that corner active at once.
    void EnterDragBorder(const Event& event);
    /// The strips' other handlers, by side and corner.
    ///@{
    void LeaveDragBorder(const Event& event);
    void MoveDragSize_TL(const Event& event);
    void LeaveDragBorder_TL(const Event& event);
    void MoveDragSize_TR(const Event& event);
    void LeaveDragBorder_TR(const Event& event);
    void MoveDragSize_BL(const Event& event);
    void LeaveDragBorder_BL(const Event& event);
    void MoveDragSize_BR(const Event& event);
    void LeaveDragBorder_BR(const Event& event);
    ///@}

private:
    enum class Side { Top, Bottom, Left, Right };
    enum class Corner { TL, TR, BL, BR };
    /// The bindings a strip has now: none yet, edge mode, or corner mode for one corner.
    enum class Mode { Unbound, Edge, TL, TR, BL, BR };
    /// Where the controller last placed a strip, and whether it is shown.
    struct Placement {
        bool shown = false;
        int x = 0, y = 0, width = 0, height = 0;
    };

    WindowDraggable(tk::Obj toplevel, int bordersize, std::string bordercolor);
    void Bind(const tk::Obj& target, const char* pattern, const char* handler);
    tk::WindowBox ReadGeometry() const;
    bool PassesFilter(const Event& event) const;
    tk::Obj& Strip(Side side);
    const tk::Obj& Strip(Side side) const;
    static std::pair<Side, Side> SidesOf(Corner corner);
    tk::Obj& EnsureStrip(Side side);
    void PlaceStrip(Side side, int stripX, int stripY, int width, int height);
    void HideStrip(Side side);
    void BindEdgeMode(Side side);
    void BindCornerMode(Side side, Corner corner);
    void SetCursor(const char* cursor);
    void RequestGeometry(int width, int height, int newX, int newY);
    void Resize(const Event& event, bool left, bool right, bool top, bool bottom);
    bool PartnerHoldsPointer(Corner corner, const Event& event) const;
    void LeaveCorner(Corner corner, const Event& event);

    void PointerEntered(int rootX, int rootY, unsigned state);

    /// Runs the handler `name` for an event whose modifier state is `state`.
    void Dispatch(const std::string& name, const Event& event, int state);

    std::string command_;      ///< the toplevel's command that dispatches events to the handlers
    std::string stripPrefix_;  ///< path prefix of the strips
    std::string path_;         ///< the toplevel's path
    Placement placed_[4];      ///< by Side
    int depth_ = 6;            ///< bordersize at the display's scale (b): the screen's pixels
    Mode mode_[4] = {};        ///< by Side
};

}  // namespace Fun
