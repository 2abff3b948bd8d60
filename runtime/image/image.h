// The image component: decodes an image file and stretches it to an exact size with the Lanczos3
// kernel, as RGBA pixels.
//
// On Linux JPEG and PNG are read by libjpeg-turbo and libpng in a module of their own
// (fun_image_codecs.so), other formats by libvips in another (fun_image_vips.so); each is opened at
// the first call that needs it: a program that never shows an image loads neither, and one that
// shows only JPEG and PNG never loads libvips.
// On Windows it is the system's Imaging Component for decoding and the resampler in lanczos.h.
#pragma once

#include <string>
#include <vector>

namespace image {

// The most pixels a picture may have (width times height, as its header says): a larger one is
// refused before any of it is decoded. A picture this large is well beyond any control (it is the
// limit another widespread image library keeps against decompression bombs); a file that claims
// more is taken for one.
inline constexpr long long kPixelLimit = 178'956'970;
inline constexpr const char* kPixelLimitText = "178,956,970";

// The cause given for a picture whose header claims more than kPixelLimit pixels.
inline std::string OverPixelLimit(long long width, long long height) {
    return "its header says " + std::to_string(width) + "x" + std::to_string(height) + " pixels, more than the " +
           kPixelLimitText + " pixels a picture may have";
}

// The largest factor (8, 4, 2 or 1) by which a JPEG of sourceWidth x sourceHeight can be decoded
// smaller, straight from its compressed data, while still covering width x height.
inline int JpegShrink(long long sourceWidth, long long sourceHeight, int width, int height) {
    for (int shrink : {8, 4, 2}) {
        if ((sourceWidth + shrink - 1) / shrink >= width && (sourceHeight + shrink - 1) / shrink >= height) {
            return shrink;
        }
    }
    return 1;
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // width * height * 4 bytes, rows top to bottom, no padding
};

// The file at `path` (UTF-8), a PNG, JPEG, GIF, WebP or TIFF picture (on Windows: what the system's
// decoders read), stretched to exactly width x height pixels (both at least 1; the aspect ratio is
// not kept). Throws Fun::Error with a message that names the file and the cause (no such file, not a
// regular file, a picture over kPixelLimit pixels, a format that is not shown, a truncated or
// damaged file), or the component that could not be loaded.
//
// The file is read on every call. When its bytes (known by their SHA-256 digest), and the size
// asked, are those of one of the last few pictures made (up to 8 pictures and 32 MiB of pixels), that
// picture is given again without decoding: a changed file is always decoded afresh.
Picture LoadScaled(const std::string& path, int width, int height);

}  // namespace image
