#include "runtime/image/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace image {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLobes = 3.0;

double Sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= kPi;
    return std::sin(x) / x;
}

double Lanczos3(double x) {
    x = std::fabs(x);
    return x < kLobes ? Sinc(x) * Sinc(x / kLobes) : 0.0;
}

// For each output position along one axis: the first source position it reads and its weights,
// which add up to one. Positions beyond the edge are clamped to it.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // count[i] weights for output i, stored one after the other
    std::vector<size_t> offset;
};

Taps MakeTaps(int srcSize, int dstSize) {
    Taps taps;
    double scale = static_cast<double>(srcSize) / dstSize;
    double widen = std::max(1.0, scale);  // reducing: widen the kernel so that it also filters
    double support = kLobes * widen;
    taps.first.resize(static_cast<size_t>(dstSize));
    taps.count.resize(static_cast<size_t>(dstSize));
    taps.offset.resize(static_cast<size_t>(dstSize));
    for (int i = 0; i < dstSize; ++i) {
        double centre = (i + 0.5) * scale;  // in source pixel edges
        int lo = static_cast<int>(std::floor(centre - support));
        int hi = static_cast<int>(std::ceil(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, srcSize);
        double sum = 0;
        size_t start = taps.weights.size();
        for (int s = lo; s < hi; ++s) {
            double w = Lanczos3((s + 0.5 - centre) / widen);
            taps.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        if (sum == 0) sum = 1;
        for (size_t k = start; k < taps.weights.size(); ++k)
            taps.weights[k] = static_cast<float>(taps.weights[k] / sum);
        taps.first[static_cast<size_t>(i)] = lo;
        taps.count[static_cast<size_t>(i)] = hi - lo;
        taps.offset[static_cast<size_t>(i)] = start;
    }
    return taps;
}

}  // namespace

std::vector<unsigned char> ResizeLanczos3(const unsigned char* src, int srcWidth, int srcHeight, int dstWidth,
                                          int dstHeight) {
    const size_t sw = static_cast<size_t>(srcWidth);
    const size_t dw = static_cast<size_t>(dstWidth);
    const size_t dh = static_cast<size_t>(dstHeight);
    Taps rows = MakeTaps(srcHeight, dstHeight);
    Taps columns = MakeTaps(srcWidth, dstWidth);

    // Vertical pass first: dstHeight rows of the full source width, colours weighted by alpha so
    // that transparent pixels lend no colour.
    std::vector<float> vertical(dh * sw * 4, 0.0f);
    for (size_t y = 0; y < dh; ++y) {
        float* out = &vertical[y * sw * 4];
        const float* w = &rows.weights[rows.offset[y]];
        for (int k = 0; k < rows.count[y]; ++k) {
            const unsigned char* in = &src[static_cast<size_t>(rows.first[y] + k) * sw * 4];
            float weight = w[k];
            for (size_t x = 0; x < sw * 4; x += 4) {
                float alphaWeight = in[x + 3] * weight;
                out[x] += in[x] * alphaWeight;
                out[x + 1] += in[x + 1] * alphaWeight;
                out[x + 2] += in[x + 2] * alphaWeight;
                out[x + 3] += alphaWeight;
            }
        }
    }

    // Horizontal pass, back to bytes with the alpha weighting undone.
    std::vector<unsigned char> result(dw * dh * 4);
    for (size_t y = 0; y < dh; ++y) {
        const float* in = &vertical[y * sw * 4];
        unsigned char* out = &result[y * dw * 4];
        for (size_t x = 0; x < dw; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const float* w = &columns.weights[columns.offset[x]];
            const float* pixel = in + static_cast<size_t>(columns.first[x]) * 4;
            for (int k = 0; k < columns.count[x]; ++k, pixel += 4) {
                acc[0] += pixel[0] * w[k];
                acc[1] += pixel[1] * w[k];
                acc[2] += pixel[2] * w[k];
                acc[3] += pixel[3] * w[k];
            }
            float alpha = std::clamp(acc[3], 0.0f, 255.0f);
            float unweight = acc[3] > 0 ? 1.0f / acc[3] : 0.0f;
            for (int c = 0; c < 3; ++c) {
                out[x * 4 + static_cast<size_t>(c)] =
                    static_cast<unsigned char>(std::lround(std::clamp(acc[c] * unweight, 0.0f, 255.0f)));
            }
            out[x * 4 + 3] = static_cast<unsigned char>(std::lround(alpha));
        }
    }
    return result;
}

}  // namespace image
