// A separable Lanczos3 resampler for RGBA pixels: the image component stretches every picture to the
// control's size with it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace image {

// `src` (srcWidth x srcHeight RGBA, rows without padding) stretched to exactly dstWidth x dstHeight.
// Each axis is filtered on its own with the Lanczos3 kernel widened by the axis's reduction factor
// (an antialiasing filter), with colours weighted by their alpha.
std::vector<unsigned char> ResizeLanczos3(const unsigned char* src, int srcWidth, int srcHeight, int dstWidth,
                                          int dstHeight);

// The same, for a picture that arrives a row at a time, top to bottom, as a decoder gives it: the
// whole picture is never held, only as many filtered rows as one output row reads.
class Lanczos3Rows {
public:
    Lanczos3Rows(int srcWidth, int srcHeight, int dstWidth, int dstHeight);
    ~Lanczos3Rows();
    Lanczos3Rows(const Lanczos3Rows&) = delete;
    Lanczos3Rows& operator=(const Lanczos3Rows&) = delete;

    // The next source row: srcWidth RGBA pixels.
    void add(const unsigned char* row);
    // Every output row is made once the source's last row is in; the result, dstWidth x dstHeight.
    std::vector<unsigned char> take();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace image
