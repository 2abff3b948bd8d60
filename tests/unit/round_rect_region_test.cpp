// The rows of a rounded-rectangle region, as the Windows region functions cut them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/window_shape.h"

using platform::RegionRect;
using platform::RoundRectRegion;

namespace {

// Checks the bands (x, y, width, height) that make up a rounded rectangle from top to bottom. Rows
// unfolds them into one span per pixel row, so the shape tests can compare neighbouring rows,
// while the other tests compare the bands themselves. The rectangle's last row and column are left
// out throughout, so a size of 50 by 30 covers 49 by 29.
struct Row {
    int left, right;
    bool operator==(const Row&) const = default;
};

// One span per row from y = 0, rows without a span ending the list.
std::vector<Row> Rows(const std::vector<RegionRect>& bands) {
    std::vector<Row> rows;
    for (const RegionRect& band : bands) {
        // The rows gathered so far give the y at which the next band must start, so a gap or an
        // overlap shows up here. It also makes the index of a row equal to its y.
        EXPECT_EQ(band.y, static_cast<int>(rows.size())) << "bands must follow each other from the top";
        // The right end is exclusive: the band {7, 0, 185, 1} becomes one row from 7 to 192.
        for (int i = 0; i < band.height; ++i) rows.push_back({band.x, band.x + band.width});
    }
    return rows;
}

}  // namespace

TEST(RoundRectRegion, SmallEllipsesGiveTheRectangleWithoutItsLastRowAndColumn) {
    for (int ellipse : {0, 1, -1}) {
        EXPECT_EQ(RoundRectRegion(0, 0, 50, 30, ellipse, 20), (std::vector<RegionRect>{{0, 0, 49, 29}}));
        EXPECT_EQ(RoundRectRegion(0, 0, 50, 30, 20, ellipse), (std::vector<RegionRect>{{0, 0, 49, 29}}));
    }
    // One column minus the last one leaves nothing, so there is no band at all; the same goes for
    // one row.
    EXPECT_TRUE(RoundRectRegion(0, 0, 1, 30, 20, 20).empty());
    EXPECT_TRUE(RoundRectRegion(0, 0, 30, 1, 20, 20).empty());
    // The corners may be given in either order.
    EXPECT_EQ(RoundRectRegion(50, 30, 0, 0, 20, 20), RoundRectRegion(0, 0, 50, 30, 20, 20));
}

TEST(RoundRectRegion, CornersAreCutSymmetricallyAndTheSidesAreStraight) {
    struct Case {
        int width, height, ellipseWidth, ellipseHeight;
    };
    const Case cases[] = {{200, 100, 20, 20}, {120, 80, 31, 9}, {64, 48, 2, 2},   {50, 30, 200, 200},
                          {300, 40, 60, 39},  {17, 91, 16, 90}, {400, 300, 25, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << c.ellipseWidth << "x"
                                          << c.ellipseHeight);
        const std::vector<Row> rows = Rows(RoundRectRegion(0, 0, c.width, c.height, c.ellipseWidth, c.ellipseHeight));
        // The loops below index the rows by height, so a wrong count must end the test.
        ASSERT_EQ(static_cast<int>(rows.size()), c.height - 1);
        const int right = c.width - 1;
        // An ellipse taller than the region is capped, so 200 on a height of 30 counts as 29.
        const int eh = std::min(c.height - 1, c.ellipseHeight);
        for (size_t y = 0; y < rows.size(); ++y) {
            SCOPED_TRACE(y);
            // With a width of 200 the right edge is 199. A top row from 7 to 192 leaves 7 on
            // either side.
            EXPECT_EQ(rows[y].left, right - rows[y].right) << "left and right cut alike";
            EXPECT_LT(rows[y].left, rows[y].right);
        }
        // The cut shrinks towards the middle and grows again, and the middle rows are whole.
        for (size_t y = 1; y < rows.size() / 2; ++y) EXPECT_LE(rows[y].left, rows[y - 1].left);
        for (size_t y = rows.size() / 2 + 1; y < rows.size(); ++y) EXPECT_GE(rows[y].left, rows[y - 1].left);
        // Rows further than half an ellipse from the top and bottom must span the full width. For
        // a height of 100 and an ellipse height of 20 these are rows 10 to 88.
        for (int y = eh / 2; y < c.height - 1 - eh / 2; ++y) EXPECT_EQ(rows[static_cast<size_t>(y)], (Row{0, right}));
        // An ellipse this small may cut nothing, as 2 by 2 does, so the corner checks do not
        // apply.
        if (c.ellipseWidth < 3 || c.ellipseHeight < 3) continue;
        EXPECT_GT(rows.front().left, 0) << "the corner pixel is cut";
        EXPECT_GT(rows.back().left, 0);
    }
}

TEST(RoundRectRegion, AnEllipseLargerThanTheRectangleIsTheRectangleSize) {
    EXPECT_EQ(RoundRectRegion(0, 0, 50, 30, 200, 200), RoundRectRegion(0, 0, 50, 30, 49, 29));
    // The sign of the ellipse size is ignored.
    EXPECT_EQ(RoundRectRegion(0, 0, 50, 30, -20, -10), RoundRectRegion(0, 0, 50, 30, 20, 10));
}

// Regions read back from the Windows region functions (GetRegionData after CreateRoundRectRgn and
// SetWindowRgn, under Wine), one rectangle per band.
TEST(RoundRectRegion, MatchesRegionsReadBackFromWindows) {
    struct Case {
        int width, height, ellipseWidth, ellipseHeight;
        std::vector<RegionRect> bands;
    };
    // The heights of each list add up to the height less one, such as 99 for the first. The side
    // cut is taken off twice: 199 - 2 * 7 = 185.
    const Case cases[] = {
        {200, 100, 20, 20, {{7, 0, 185, 1},  {5, 1, 189, 1},  {4, 2, 191, 1}, {3, 3, 193, 1}, {2, 4, 195, 1},
                            {1, 5, 197, 2},  {0, 7, 199, 85}, {1, 92, 197, 2}, {2, 94, 195, 1}, {3, 95, 193, 1},
                            {4, 96, 191, 1}, {5, 97, 189, 1}, {7, 98, 185, 1}}},
        {120, 80, 31, 9, {{8, 0, 103, 1}, {4, 1, 111, 1}, {2, 2, 115, 1}, {0, 3, 119, 73}, {2, 76, 115, 1},
                          {4, 77, 111, 1}, {8, 78, 103, 1}}},
        {400, 300, 25, 13, {{8, 0, 383, 1}, {5, 1, 389, 1}, {3, 2, 393, 1}, {2, 3, 395, 1}, {1, 4, 397, 1},
                            {0, 5, 399, 289}, {1, 294, 397, 1}, {2, 295, 395, 1}, {3, 296, 393, 1},
                            {5, 297, 389, 1}, {8, 298, 383, 1}}},
        {64, 48, 2, 2, {{0, 0, 63, 47}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << c.ellipseWidth << "x"
                                          << c.ellipseHeight);
        // Comparing bands also checks the grouping: neighbouring rows with the same span must form
        // one band, such as {1, 5, 197, 2}.
        EXPECT_EQ(RoundRectRegion(0, 0, c.width, c.height, c.ellipseWidth, c.ellipseHeight), c.bands);
    }
}
