#include "tk/display_scale.h"

#include <algorithm>
#include <cmath>

#include "platform/screen.h"
#include "fun/tk/interp.h"

namespace tk {

namespace {

double g_scale = 1;

// Pixels per point at a scale: 96 dpi is 96 / 72 pixels per point.
constexpr double kPixelsPerPointAt96 = 96.0 / 72.0;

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
}

}  // namespace tk
