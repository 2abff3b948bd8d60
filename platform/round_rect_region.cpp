// The rows of a rounded-rectangle region, cut the way the Windows region functions cut them.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/window_shape.h"

namespace platform {

namespace {

struct Span {
    int left = 0;
    int right = 0;
};

// Appends one row, merged into the last band when its span is the same.
void AddRow(std::vector<RegionRect>& bands, int y, int rows, Span span) {
    if (rows <= 0 || span.right <= span.left) return;
    if (!bands.empty()) {
        RegionRect& last = bands.back();
        if (last.x == span.left && last.width == span.right - span.left && last.y + last.height == y) {
            last.height += rows;
            return;
        }
    }
    bands.push_back({span.left, y, span.right - span.left, rows});
}

}  // namespace

std::vector<RegionRect> RoundRectRegion(int left, int top, int right, int bottom, int ellipseWidth,
                                        int ellipseHeight) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    // Windows leaves out the last column and row of the rectangle.
    --right;
    --bottom;
    std::vector<RegionRect> bands;
    if (right <= left || bottom <= top) return bands;
    const int ew = std::min(right - left, std::abs(ellipseWidth));
    const int eh = std::min(bottom - top, std::abs(ellipseHeight));
    if (ew < 2 || eh < 2) {
        AddRow(bands, top, bottom - top, {left, right});
        return bands;
    }

    // spans[k]: the span of row k of the lower half of the corner ellipse, walked outwards from its
    // middle row eh / 2 with an integer error term (the ellipse of the bounding box ew - 1 by eh - 1).
    std::vector<Span> spans(static_cast<size_t>(eh), Span{left, right});
    const long long a = ew - 1;
    const long long b = eh - 1;
    const long long stepA = 8 * a * a;
    const long long stepB = 8 * b * b;
    long long dx = 4 * b * b * (1 - a);
    long long dy = 4 * a * a * (1 + b % 2);
    long long err = dx + dy + a * a * (b % 2);
    int x = 0;
    int y = eh / 2;
    while (x <= ew / 2) {
        const long long e2 = 2 * err;
        if (e2 >= dx) {
            ++x;
            err += dx += stepB;
        }
        if (e2 <= dy) {
            if (++y >= eh) break;
            err += dy += stepA;
            spans[static_cast<size_t>(y)] = {left + x, right - x};
        }
    }
    // Rows the walk did not reach keep the narrowest span found.
    for (int k = eh / 2 + 1; k < eh; ++k) {
        if (spans[static_cast<size_t>(k)].left == left && spans[static_cast<size_t>(k - 1)].left != left) {
            spans[static_cast<size_t>(k)] = spans[static_cast<size_t>(k - 1)];
        }
    }

    // The upper rows mirror the lower half; the middle row stretches over the straight sides.
    for (int k = 0; k < eh / 2; ++k) AddRow(bands, top + k, 1, spans[static_cast<size_t>(b - k)]);
    const int middleEnd = bottom - eh + eh / 2 + 1;
    AddRow(bands, top + eh / 2, middleEnd - (top + eh / 2), spans[static_cast<size_t>(eh / 2)]);
    for (int k = eh / 2 + 1; k < eh; ++k) AddRow(bands, bottom - eh + k, 1, spans[static_cast<size_t>(k)]);
    return bands;
}

}  // namespace platform
