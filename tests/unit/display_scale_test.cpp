// The display's scale from its resolution: a quarter step at a time, 100 dpi still 100 %.
#include "tk/display_scale.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayScaleForDpi, RoundsToTheNearestQuarterBetweenOneAndFour) {
    struct Case {
        double dpi;
        double scale;
    };
    for (const Case& c : {Case{96, 1}, Case{100, 1}, Case{107.9, 1}, Case{108, 1.25}, Case{120, 1.25},
                          Case{143.86, 1.5}, Case{144, 1.5}, Case{168, 1.75}, Case{192, 2}, Case{240, 2.5},
                          Case{288, 3}, Case{384, 4}, Case{2000, 4},
                          // Below 96 nothing shrinks; no reading is 96.
                          Case{72, 1}, Case{0, 1}, Case{-5, 1}}) {
        EXPECT_EQ(tk::ScaleForDpi(c.dpi), c.scale) << c.dpi;
    }
}

}  // namespace
