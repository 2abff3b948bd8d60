// A separable Lanczos3 resampler for RGBA pixels: the Windows side of the image component scales
// with it; on Linux it is measured against libvips.
#pragma once

#include <vector>

namespace image {

// `src` (srcWidth x srcHeight RGBA, rows without padding) stretched to exactly dstWidth x dstHeight.
// Each axis is filtered on its own with the Lanczos3 kernel widened by the axis's reduction factor
// (an antialiasing filter), with colours weighted by their alpha.
std::vector<unsigned char> ResizeLanczos3(const unsigned char* src, int srcWidth, int srcHeight, int dstWidth,
                                          int dstHeight);

}  // namespace image
