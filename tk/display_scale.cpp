#include "tk/display_scale.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/screen.h"
#include "fun/tk/interp.h"

namespace tk {

namespace {

double g_scale = 1;

// Pixels per point at a scale: 96 dpi is 96 / 72 pixels per point.
constexpr double kPixelsPerPointAt96 = 96.0 / 72.0;

// What the toolkit draws at a fixed size in pixels, whatever its scaling, drawn at the display's
// scale instead: the themed widgets' arrows and scroll bars, the message box's icons (scaled by
// whole pixels: zoomed by `zoom`, then every `subsample`th pixel kept), and the classic check
// button's mark (its indicator becomes a pair of pictures of the scaled size, through the option
// database, so that every check button made afterwards has them).
constexpr const char* kScaleDecorations = R"tcl(
namespace eval ::tk::scaled {}
proc ::tk::scaled::Decorations {scale zoom subsample} {
    foreach {style option fallback} {
        TCombobox -arrowsize 12  TSpinbox -arrowsize 10  TScrollbar -arrowsize 12  TScrollbar -width 12
        Vertical.TScrollbar -arrowsize 12  Horizontal.TScrollbar -arrowsize 12
    } {
        set size [ttk::style lookup $style $option]
        if {![string is double -strict $size]} {set size $fallback}
        ttk::style configure $style $option [expr {round($size * $scale)}]
    }
    foreach icon {error warning information question} {
        set name ::tk::icons::$icon
        if {$name ni [image names]} continue
        set zoomed [image create photo]
        $zoomed copy $name -zoom $zoom
        $name blank
        $name configure -width 0 -height 0
        $name copy $zoomed -subsample $subsample
        image delete $zoomed
    }
    set n [expr {round(13 * $scale)}]
    set line [expr {max(2, round(2 * $scale))}]
    foreach {name marked} {::tk::scaled::check_off 0 ::tk::scaled::check_on 1} {
        image create photo $name -width $n -height $n
        $name put #414141 -to 0 0 $n $n
        $name put #ffffff -to [expr {round($scale)}] [expr {round($scale)}]             [expr {$n - round($scale)}] [expr {$n - round($scale)}]
        if {!$marked} continue
        # Two strokes: down to the corner of the mark, then up to its far end.
        foreach {x0 y0 x1 y1} {0.22 0.50 0.42 0.72  0.42 0.72 0.80 0.26} {
            set steps [expr {2 * $n}]
            for {set i 0} {$i <= $steps} {incr i} {
                set x [expr {round(($x0 + ($x1 - $x0) * $i / double($steps)) * $n - $line / 2.0)}]
                set y [expr {round(($y0 + ($y1 - $y0) * $i / double($steps)) * $n - $line / 2.0)}]
                $name put #1d1d1d -to $x $y [expr {$x + $line}] [expr {$y + $line}]
            }
        }
    }
    option add *Checkbutton.indicatorOn 0 widgetDefault
    option add *Checkbutton.image ::tk::scaled::check_off widgetDefault
    option add *Checkbutton.selectImage ::tk::scaled::check_on widgetDefault
    option add *Checkbutton.compound left widgetDefault
    option add *Checkbutton.offRelief flat widgetDefault
    option add *Checkbutton.overRelief flat widgetDefault
    option add *Checkbutton.borderWidth 0 widgetDefault
    option add *Checkbutton.selectColor {} widgetDefault
}
)tcl";

// The scale as a whole zoom and subsample (1.25 = 5 / 4, 1.5 = 3 / 2, 2 = 2 / 1).
void ScaleDecorations(double scale) {
    const long long subsample = 4;
    const long long zoom = std::llround(scale * subsample);
    const long long common = std::gcd(zoom, subsample);
    EvalLiteral(kScaleDecorations);
    Call({"::tk::scaled::Decorations", scale, zoom / common, subsample / common});
}

}  // namespace

double ScaleForDpi(double dpi) {
    if (!(dpi > 0)) return 1;
    const double quarters = std::floor(dpi / 96 * 4 + 0.5);
    return std::clamp(quarters / 4, 1.0, 4.0);
}

double DisplayScale() { return g_scale; }

void LearnDisplayScale() {
    const double scale = ScaleForDpi(platform::DisplayDpi(NativeDisplay()));
    const double toolkit = ScaleForDpi(Call({"tk", "scaling"}).toDouble() * 72);
    if (scale != 1 || toolkit != 1) Call({"tk", "scaling", scale * kPixelsPerPointAt96});
    g_scale = scale;
    // On Windows the system draws these (the native message box, the themes' parts) at its own scale.
    if (scale != 1 && Call({"tk", "windowingsystem"}).str() == "x11") ScaleDecorations(scale);
}

}  // namespace tk
