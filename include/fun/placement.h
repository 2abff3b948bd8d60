/// @file
/// Control placement, rounded window regions, rounded rectangles on a canvas, and event handlers
/// with named parameters.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fun/registry.h"
#include "fun/value.h"
#include "fun/tk/obj.h"

namespace Fun {

/// A placement value: a whole number of pixels or a fraction of the parent's size. The C++ type of
/// the argument decides, not its magnitude: 1 is one pixel, 1.0 the parent's whole width or height,
/// 0.0 a relative zero.
class Place {
public:
    /// A whole number is pixels (96-dpi pixels, scaled).
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    constexpr Place(T pixels) : isFraction_(false), pixels_(static_cast<long long>(pixels)) {}
    /// A real number is a fraction of the parent's size (the placer's relative option).
    template <std::floating_point T>
    constexpr Place(T fraction) : isFraction_(true), fraction_(static_cast<double>(fraction)) {}

    /// Whether it is a fraction, and its pixels or its fraction.
    ///@{
    constexpr bool isFraction() const noexcept { return isFraction_; }
    constexpr long long pixels() const noexcept { return pixels_; }
    constexpr double fraction() const noexcept { return fraction_; }
    ///@}
    /// The placer option's value: the pixel count or the fraction.
    tk::Obj ToObj() const;

private:
    bool isFraction_ = false;
    long long pixels_ = 0;
    double fraction_ = 0;
};

/// Places `control` with the placer at x, y with size w x h, each value absolute or relative by its
/// kind (x, y, width, height or relx, rely, relwidth, relheight); the four options not named are 0,
/// and no earlier placement stays in force.
void SetControlPlace(const Value& control, Place x, Place y, Place w, Place h);

/// 10 ms from now, clips `control` to its size at that moment with corners rounded by ellipses of
/// WidthEllipse x HeightEllipse pixels (ShowRoundedRectangle). No value: nothing happens. A control
/// destroyed before then is not touched, and nothing is reported.
void SetRoundedRectangle(const Value& control, int WidthEllipse = 20, int HeightEllipse = 20);
/// Clips `control`'s native window now: CreateRoundRectRgn(0, 0, width, height, WidthEllipse,
/// HeightEllipse) on Windows, the same shape on X11.
void ShowRoundedRectangle(const Value& control, int WidthEllipse, int HeightEllipse);

/// Further options of a canvas item, in order: a name ("fill" or "-fill") and its value.
using ItemOptions = std::vector<std::pair<std::string, Value>>;

/// The corner size of SetRootRoundRectangle when none is given.
inline constexpr double kRoundRectangleRadius = 25;

/// Draws a rectangle from (x1, y1) to (x2, y2) with corners of size `radius` on `canvas` as one
/// smoothed polygon of 20 points and returns the new item's id. `options` go to the item unchanged;
/// smooth is the operation's own, and giving it is a Fun::Error (no item is made).
Value SetRootRoundRectangle(const Value& canvas, double x1, double y1, double x2, double y2,
                            double radius = kRoundRectangleRadius, const ItemOptions& options = {});
/// The same with the default radius and further options:
/// SetRootRoundRectangle(canvas, 10, 10, 190, 150, {{"fill", "#dbe9f6"}, {"width", 2}}).
Value SetRootRoundRectangle(const Value& canvas, double x1, double y1, double x2, double y2,
                            const ItemOptions& options);

/// What a handler learns of an event: the toolkit's % substitutions. A field that the event kind
/// does not have is 0 or "".
struct Event {
    tk::Obj widget;         ///< %W: the window the event happened in
    int type = 0;           ///< %T: the X event type (4 ButtonPress, 6 MotionNotify, ...)
    int x = 0;              ///< %x: the pointer in the widget
    int y = 0;              ///< %y
    int x_root = 0;         ///< %X: the pointer on the screen
    int y_root = 0;         ///< %Y
    int num = 0;            ///< %b: the button
    std::string keysym;     ///< %K
    std::string character;  ///< %A: the character a key gives
    int delta = 0;          ///< %D: the mouse wheel's turn
    int width = 0;          ///< %w: the new width after a `<Configure>`
    int height = 0;         ///< %h: the new height
    std::string state;      ///< %s: modifier mask, or a Visibility/Property state
};

/// Named parameters, in the order given.
using Params = Table<Value>;
/// A handler of an event; what it returns is the binding's result.
using EventHandler = std::function<Value(const Event& event)>;
/// A handler that is also given its named parameters.
using NamedEventHandler = std::function<Value(const Event& event, const Params& params)>;

/// An event handler that calls fun with the event and the parameters given here, the same each
/// time, and returns what fun returns.
EventHandler EventFunction_Adaptor(NamedEventHandler fun, Params params = {});

/// Binds handler to `pattern` ("<Button-1>", "<Configure>", ...) on `widget`, replacing the widget's
/// earlier binding of that pattern, for as long as the widget lives. A handler whose result is the
/// text "break" stops the event's further bindings (the toplevel's, the class's).
void BindEvent(const Value& widget, const std::string& pattern, EventHandler handler);

}  // namespace Fun
