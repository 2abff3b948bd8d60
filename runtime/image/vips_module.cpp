// The libvips side of the image component, built as a module of its own and opened at the first
// SetImage: decoding with shrink-on-load where the format has it (JPEG decodes at 1/2, 1/4 or 1/8 of
// its size straight from the compressed data), the rest of the way with the Lanczos3 kernel.
#include "runtime/image/vips_module.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Drops its image reference when it goes out of scope.
struct ImageRef {
    VipsImage* image = nullptr;
    ImageRef() = default;
    ImageRef(const ImageRef&) = delete;
    ImageRef& operator=(const ImageRef&) = delete;
    ~ImageRef() {
        if (image != nullptr) g_object_unref(image);
    }
    // Replaces the held image by `next`, which this takes over.
    void take(VipsImage* next) {
        if (image != nullptr) g_object_unref(image);
        image = next;
    }
};

std::string LastVipsError() {
    std::string message = vips_error_buffer();
    vips_error_clear();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    // One line: the library's messages are joined.
    for (size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at)) {
        message.replace(at, 1, "; ");
    }
    return message.empty() ? "unknown image library error" : message;
}

void Report(const std::string& message, char* error, size_t errorSize) {
    if (errorSize == 0) return;
    std::snprintf(error, errorSize, "%s", message.c_str());
}

bool StartVips(std::string& failure) {
    static std::once_flag once;
    static std::string startFailure;
    std::call_once(once, [] {
        if (VIPS_INIT("Fun") != 0) {
            startFailure = "the image library libvips did not start: " + LastVipsError();
            return;
        }
        // Problems reach the caller as errors; the library's own warnings (a truncated file) are not
        // printed.
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
                          nullptr);
        // Every call reads its file afresh: a file changed on disk is never served from a cache.
        vips_cache_set_max(0);
    });
    failure = startFailure;
    return failure.empty();
}

// One step of the pipeline: `step` makes a new image from ref.image into `out`.
template <class Step>
bool Apply(ImageRef& ref, Step step) {
    VipsImage* out = nullptr;
    if (step(ref.image, &out) != 0) return false;
    ref.take(out);
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fun_image_load_scaled(const char* path, int width,
                                                                            int height, unsigned char* rgba,
                                                                            char* error, size_t errorSize) {
    std::string failure;
    if (!StartVips(failure)) {
        Report(failure, error, errorSize);
        return 1;
    }
    // The file by its name exactly: a name ending in "[...]" is not read as load options.
    VipsSource* source = vips_source_new_from_file(path);
    if (source == nullptr) {
        Report(LastVipsError(), error, errorSize);
        return 1;
    }
    ImageRef ref;
    // Shrink-on-load, then the Lanczos3 kernel to exactly width x height (aspect not kept). The image
    // keeps the orientation in which it is stored.
    bool ok = vips_thumbnail_source(source, &ref.image, width, "height", height, "size", VIPS_SIZE_FORCE,
                                    "no_rotate", TRUE, nullptr) == 0;
    g_object_unref(source);
    ok = ok && (vips_image_get_interpretation(ref.image) == VIPS_INTERPRETATION_sRGB ||
                Apply(ref, [](VipsImage* in, VipsImage** out) {
                    return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
                }));
    ok = ok && (vips_image_get_format(ref.image) == VIPS_FORMAT_UCHAR ||
                Apply(ref, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }));
    ok = ok && (vips_image_get_bands(ref.image) != 3 || Apply(ref, [](VipsImage* in, VipsImage** out) {
                    return vips_bandjoin_const1(in, out, 255.0, nullptr);
                }));
    ok = ok && (vips_image_get_bands(ref.image) <= 4 || Apply(ref, [](VipsImage* in, VipsImage** out) {
                    return vips_extract_band(in, out, 0, "n", 4, nullptr);
                }));
    if (!ok) {
        Report(LastVipsError(), error, errorSize);
        return 1;
    }
    if (vips_image_get_width(ref.image) != width || vips_image_get_height(ref.image) != height ||
        vips_image_get_bands(ref.image) != 4) {
        Report("the image library made " + std::to_string(vips_image_get_width(ref.image)) + "x" +
                   std::to_string(vips_image_get_height(ref.image)) + " pixels in " +
                   std::to_string(vips_image_get_bands(ref.image)) + " bands instead of " +
                   std::to_string(width) + "x" + std::to_string(height) + " RGBA",
               error, errorSize);
        return 1;
    }
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(ref.image, &size);
    if (pixels == nullptr) {
        Report(LastVipsError(), error, errorSize);
        return 1;
    }
    std::memcpy(rgba, pixels, std::min(size, static_cast<size_t>(width) * static_cast<size_t>(height) * 4));
    g_free(pixels);
    return 0;
}
