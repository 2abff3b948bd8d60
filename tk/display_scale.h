// The display's scale as the toolkit follows it: learnt once, when the interpreter starts, from the
// resolution at which the desktop asks programs to draw (platform::DisplayDpi), and rounded to the
// nearest quarter, so that a screen of 100 dpi stays at 1 (100 %).
//
// Above 1 the toolkit's own scaling (`tk scaling`, pixels per point) is set to the same scale, so
// that fonts given in points and geometry given in pixels grow together. At 1 the toolkit's scaling
// is left as the toolkit found it, unless that would round to another scale (a screen of 144 dpi
// whose desktop asks for 96 through Xft.dpi); then it is set to 96 dpi.
//
// Above 1 on X11 what the toolkit draws in fixed pixels is drawn at the scale too: the themed widgets'
// arrows and scroll bars, the message box's icons, and the check button's mark (classic check buttons
// made afterwards show it as a pair of pictures of the scaled size).
#pragma once

namespace tk {

// The scale for a display of `dpi` dots per inch: dpi / 96 rounded to the nearest quarter (a tie
// rounds up), at least 1 and at most 4. No reading (0 or less) gives 1.
double ScaleForDpi(double dpi);

// The scale learnt when the interpreter started; 1 before any interpreter has started.
double DisplayScale();

// Learns the scale from the display of the live interpreter and sets the toolkit's scaling to it;
// the interpreter's constructor calls it once Tk is loaded.
void LearnDisplayScale();

}  // namespace tk
