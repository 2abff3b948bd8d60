// The image component's picture as raw bytes, so that the Windows build (the Imaging Component and
// our resampler, run under Wine) can be compared with libvips on the same file.
//
//   image_scale <image file> <width> <height> <output file>   writes width*height RGBA bytes
//   image_scale --photo <file> <width> <height>                writes the photo-like fixture (Linux)
//   image_scale --photo-alpha <file> <width> <height>          the same as a PNG with transparency
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "runtime/image/image.h"
#ifdef IMAGE_SCALE_WRITES_PHOTOS
#include "tests/support/photo_fixture.h"
#endif

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: image_scale <image> <width> <height> <output> | --photo[-alpha] <file> <w> <h>\n");
        return 2;
    }
    try {
        std::string first = argv[1];
        int width = std::atoi(argv[3]);
        int height = std::atoi(argv[4]);
        if (first == "--photo" || first == "--photo-alpha") {
#ifdef IMAGE_SCALE_WRITES_PHOTOS
            if (first == "--photo") {
                testsupport::WritePhotoLike(argv[2], width, height);
            } else {
                testsupport::WritePhotoLikeWithAlpha(argv[2], width, height);
            }
            return 0;
#else
            std::fprintf(stderr, "image_scale: this build writes no photos\n");
            return 2;
#endif
        }
        width = std::atoi(argv[2]);
        height = std::atoi(argv[3]);
        image::Picture picture = image::LoadScaled(first, width, height);
        std::ofstream out(argv[4], std::ios::binary);
        out.write(reinterpret_cast<const char*>(picture.rgba.data()), static_cast<std::streamsize>(picture.rgba.size()));
        return out ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "image_scale: %s\n", e.what());
        return 1;
    }
}
