/// @file
/// The display's scale: a form gives every pixel geometry in the pixels of a 96-dpi display, and the
/// runtime draws it at the display's scale (1 = 100 %, 1.25, 1.5, 1.75, 2 = 200 %, ...), learnt when
/// the interpreter starts: on Windows the system DPI, on X11 the Xft.dpi resource
/// when it is set, else the screen's own, rounded to the nearest quarter. Above 100 % fonts given in
/// points grow by the same scale; at 100 % nothing is changed at all.
///
/// What is scaled on its way in: SetControlPlace's pixel values (fractions follow the parent anyway),
/// CenterDlg's width and height, the corner ellipses of SetRoundedRectangle and ShowRoundedRectangle,
/// SetRootRoundRectangle's coordinates and radius, and the window controller's strip depth. What the
/// runtime reads back for a form (GetControlPlace, GetWindowBox) comes in the form's own units again,
/// so that a form's logic is written once, in 96-dpi pixels. Options set straight on a widget
/// (SetTKAttrib, a canvas item's coordinates) are the toolkit's own pixels: ScreenPixels converts.
///
/// A form that sizes itself (from its fonts, with the packer or the grid) turns scaling off for its
/// toplevel window with SetDisplayScaling(window, false): the runtime's geometry in that window is
/// then taken as the screen's pixels.
#pragma once

#include "fun/placement.h"
#include "fun/value.h"

namespace Fun {

/// The display's scale.
double DisplayScale();

/// Turns the scaling of the runtime's geometry off (or on again) for the toplevel window of `window`
/// and everything in it, for as long as that toplevel lives. Scaling is on for every window until
/// then.
void SetDisplayScaling(const Value& window, bool on);

/// The scale that the runtime's geometry in `widget` follows: DisplayScale(), or 1 when scaling is
/// off for its toplevel.
double ScaleOf(const Value& widget);

/// `formPixels` of a form (96-dpi pixels) as the screen's pixels in `widget`, rounded to the nearest
/// (halves away from zero).
long long ScreenPixels(const Value& widget, double formPixels);
/// The screen's `screenPixels` in `widget` in the form's units, rounded to the nearest whole pixel.
long long FormPixels(const Value& widget, double screenPixels);

/// Where `control` is placed, as SetControlPlace takes it, in the form's units: each of x, y, width
/// and height is the fraction when the control's relative option of it is not 0 and its absolute one
/// is 0, else the pixels. A control that the placer does not manage gives all four 0 pixels.
struct ControlPlace {
    Place x = 0;  ///< left edge
    Place y = 0;  ///< top edge
    Place w = 0;  ///< width
    Place h = 0;  ///< height
};
/// Where SetControlPlace last put `control`, in the form's units (96-dpi pixels or fractions).
ControlPlace GetControlPlace(const Value& control);

/// A window's place and size as the toolkit reports them (winfo x, y, width, height), in the form's
/// units.
struct FormBox {
    long long x = 0;       ///< left edge
    long long y = 0;       ///< top edge
    long long width = 0;   ///< width
    long long height = 0;  ///< height
};
/// The position and size of `window` in the form's units; tk::Error for a path that names no window.
FormBox GetWindowBox(const Value& window);

}  // namespace Fun
