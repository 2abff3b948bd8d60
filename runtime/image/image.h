// The image component: decodes an image file and stretches it to an exact size with the Lanczos3
// kernel, as RGBA pixels.
//
// On Linux it is libvips, in a module of its own (fun_image_vips.so) that is opened at the first call:
// a program that never shows an image never loads libvips, and runs where libvips is not installed.
// On Windows it is the system's Imaging Component for decoding and the resampler in lanczos.h.
#pragma once

#include <string>
#include <vector>

namespace image {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // width * height * 4 bytes, rows top to bottom, no padding
};

// The file at `path` (UTF-8), in any format the platform's decoder reads, stretched to exactly
// width x height pixels (both at least 1; the aspect ratio is not kept). Throws Fun::Error with a
// message that names the file, or the component that could not be loaded.
Picture LoadScaled(const std::string& path, int width, int height);

}  // namespace image
