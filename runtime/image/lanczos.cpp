#include "runtime/image/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace image {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLobes = 3.0;

// One pixel's four channels, filtered together (one SIMD register on the machines we build for).
typedef float Pixel __attribute__((vector_size(16)));
typedef unsigned char PixelBytes __attribute__((vector_size(4)));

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
    int widest = 0;  // the largest count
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
        taps.widest = std::max(taps.widest, hi - lo);
    }
    return taps;
}

// A row of bytes as pixels with their colours weighted by their alpha (r*a, g*a, b*a, a), so that
// transparent pixels lend no colour.
void WeighRow(const unsigned char* in, size_t width, Pixel* out) {
    for (size_t x = 0; x < width; ++x) {
        PixelBytes bytes;
        __builtin_memcpy(&bytes, in + x * 4, 4);
        Pixel p = __builtin_convertvector(bytes, Pixel);
        float alpha = p[3];
        p *= alpha;
        p[3] = alpha;
        out[x] = p;
    }
}

// One row filtered along its length: out[x] from the row's pixels and the column taps.
void FilterRow(const Pixel* in, const Taps& columns, Pixel* out) {
    const size_t width = columns.first.size();
    for (size_t x = 0; x < width; ++x) {
        const float* w = &columns.weights[columns.offset[x]];
        const Pixel* p = in + columns.first[x];
        Pixel acc = {0, 0, 0, 0};
        for (int k = 0; k < columns.count[x]; ++k) acc += p[k] * w[k];
        out[x] = acc;
    }
}

// Back to bytes with the alpha weighting undone.
void StoreRow(const Pixel* in, size_t width, unsigned char* out) {
    for (size_t x = 0; x < width; ++x) {
        Pixel p = in[x];
        float alpha = std::clamp(p[3], 0.0f, 255.0f);
        float unweight = p[3] > 0 ? 1.0f / p[3] : 0.0f;
        for (int c = 0; c < 3; ++c) {
            out[x * 4 + static_cast<size_t>(c)] =
                static_cast<unsigned char>(std::clamp(p[c] * unweight, 0.0f, 255.0f) + 0.5f);
        }
        out[x * 4 + 3] = static_cast<unsigned char>(alpha + 0.5f);
    }
}

}  // namespace

struct Lanczos3Rows::State {
    Taps rows;
    Taps columns;
    size_t sourceWidth = 0;
    size_t ring = 0;
    int next = 0;         // the source row that comes next
    int lastNeeded = 0;   // one past the last source row an output row reads
    size_t made = 0;      // output rows made
    std::vector<Pixel> weighed;
    std::vector<Pixel> filtered;  // `ring` rows of the output's width
    std::vector<Pixel> column;
    std::vector<unsigned char> result;

    // Each source row is weighted and filtered along its length once, into a ring of as many
    // filtered rows as the widest vertical window; an output row is made as soon as the last row of
    // its window is in. Windows only move down, so a slot is reused only when no later output row
    // needs the row it held.
    void add(const unsigned char* row) {
        const int r = next++;
        const size_t dw = columns.first.size();
        const size_t dh = rows.first.size();
        if (r < rows.first[0] || r >= lastNeeded) return;
        WeighRow(row, sourceWidth, weighed.data());
        FilterRow(weighed.data(), columns, &filtered[(static_cast<size_t>(r) % ring) * dw]);
        while (made < dh && rows.first[made] + rows.count[made] - 1 <= r) {
            const float* w = &rows.weights[rows.offset[made]];
            std::fill(column.begin(), column.end(), Pixel{0, 0, 0, 0});
            for (int k = 0; k < rows.count[made]; ++k) {
                const Pixel* in = &filtered[(static_cast<size_t>(rows.first[made] + k) % ring) * dw];
                const float weight = w[k];
                for (size_t x = 0; x < dw; ++x) column[x] += in[x] * weight;
            }
            StoreRow(column.data(), dw, &result[made * dw * 4]);
            ++made;
        }
    }
};

Lanczos3Rows::Lanczos3Rows(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.rows = MakeTaps(srcHeight, dstHeight);
    s.columns = MakeTaps(srcWidth, dstWidth);
    s.sourceWidth = static_cast<size_t>(srcWidth);
    s.ring = static_cast<size_t>(s.rows.widest);
    const size_t dw = static_cast<size_t>(dstWidth);
    const size_t last = s.rows.first.size() - 1;
    s.lastNeeded = s.rows.first[last] + s.rows.count[last];
    s.weighed.resize(s.sourceWidth);
    s.filtered.resize(s.ring * dw);
    s.column.resize(dw);
    s.result.resize(dw * static_cast<size_t>(dstHeight) * 4);
}

Lanczos3Rows::~Lanczos3Rows() = default;

void Lanczos3Rows::add(const unsigned char* row) { state_->add(row); }

std::vector<unsigned char> Lanczos3Rows::take() { return std::move(state_->result); }

std::vector<unsigned char> ResizeLanczos3(const unsigned char* src, int srcWidth, int srcHeight, int dstWidth,
                                          int dstHeight) {
    Lanczos3Rows rows(srcWidth, srcHeight, dstWidth, dstHeight);
    const size_t stride = static_cast<size_t>(srcWidth) * 4;
    for (int y = 0; y < srcHeight; ++y) rows.add(src + static_cast<size_t>(y) * stride);
    return rows.take();
}

}  // namespace image
