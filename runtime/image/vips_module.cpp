// The libvips side of the image component, built as a module of its own and opened at the first
// SetImage of a file the codecs module leaves to it: GIF, WebP, TIFF, a JPEG in CMYK, and whatever
// else a user hands a form (which it refuses, naming the format).
//
// Files that users hand a form are untrusted, so libvips is kept to what a form needs:
//   - only the loaders of PNG, JPEG, GIF, WebP and TIFF run (every other loader is blocked, with
//     every operation libvips itself marks untrusted), and libvips's plug-in modules (ImageMagick,
//     PDF, HEIF, JPEG XL, OpenSlide) are not loaded at all;
//   - a picture's size is read from its header before any pixel is decoded, and a picture of more
//     than image::kPixelLimit pixels is refused;
//   - a truncated or damaged file is an error (fail on the loader's errors), never a partly drawn
//     picture.
// The picture is decoded the way its size asks: a JPEG at 1/2, 1/4 or 1/8 of its size straight from
// its compressed data (the smallest scale that still covers the control), then stretched to exactly
// the control's size with the Lanczos3 kernel, with colours weighted by their alpha.
#include "runtime/image/vips_module.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/image/image.h"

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

// Drops the source when it goes out of scope.
struct SourceRef {
    VipsSource* source = nullptr;
    ~SourceRef() {
        if (source != nullptr) g_object_unref(source);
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
    return message;
}

// The library's warnings during the current call (they often say what is wrong with a file, where its
// error says only that reading failed), gathered from whichever of its threads gives them.
std::mutex g_warningsLock;
std::string g_warnings;

void GatherWarning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    std::lock_guard<std::mutex> hold(g_warningsLock);
    // "error in tile 0 x 40": where, not what; the other warnings say what.
    if (message == nullptr || g_warnings.size() > 512 || std::string_view(message).starts_with("error in tile") ||
        g_warnings.find(message) != std::string::npos) {
        return;
    }
    if (!g_warnings.empty()) g_warnings += "; ";
    g_warnings += message;
}

std::string TakeWarnings() {
    std::lock_guard<std::mutex> hold(g_warningsLock);
    std::string taken;
    taken.swap(g_warnings);
    return taken;
}

void Report(const std::string& message, char* error, size_t errorSize) {
    if (errorSize == 0) return;
    std::snprintf(error, errorSize, "%s", message.c_str());
}

// The loaders that run, by their classes (each with its file, memory and source variants below
// it): every other loader is blocked, for the whole process.
constexpr std::string_view kJpegLoader = "VipsForeignLoadJpeg";
constexpr std::string_view kAllowedLoaders[] = {
    kJpegLoader, "VipsForeignLoadPng", "VipsForeignLoadNsgif", "VipsForeignLoadWebp", "VipsForeignLoadTiff",
};
constexpr const char* kFormatList = "PNG, JPEG, GIF, WebP or TIFF";
constexpr std::string_view kLoaderPrefix = "VipsForeignLoad";
constexpr std::string_view kLoaderSuffix = "Source";

// Starts libvips without its plug-in modules: they are looked for in <prefix>/lib/vips-modules-x.y,
// and the prefix is VIPSHOME when that is set, so for the start it names a place that can hold no
// directory (a VIPSHOME of the user's, or one that libvips in a parent process set, included). The
// variable is put back as it was afterwards.
int StartWithoutModules() {
    const char* kVariable = "VIPSHOME";
    const char* before = std::getenv(kVariable);
    const std::string kept = before != nullptr ? before : "";
    setenv(kVariable, "/dev/null", 1);
    int started = VIPS_INIT("Fun");
    if (before != nullptr) {
        setenv(kVariable, kept.c_str(), 1);
    } else {
        unsetenv(kVariable);
    }
    return started;
}

bool StartVips(std::string& failure) {
    static std::once_flag once;
    static std::string startFailure;
    std::call_once(once, [] {
        if (StartWithoutModules() != 0) {
            startFailure = "the image library libvips did not start: " + LastVipsError();
            return;
        }
        // Problems reach the caller as errors; the library's own warnings are not printed, but kept
        // for the error of the call that gave them.
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, GatherWarning, nullptr);
        // Every call reads its file afresh: a file changed on disk is never served from a cache.
        vips_cache_set_max(0);
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (std::string_view loader : kAllowedLoaders) vips_operation_block_set(loader.data(), FALSE);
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

// The decoded picture as sRGB with alpha, 8 bits a channel, exactly width x height.
bool Scale(ImageRef& ref, int width, int height) {
    bool ok = vips_image_get_interpretation(ref.image) == VIPS_INTERPRETATION_sRGB ||
              Apply(ref, [](VipsImage* in, VipsImage** out) {
                  return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
              });
    ok = ok && (vips_image_get_bands(ref.image) <= 4 || Apply(ref, [](VipsImage* in, VipsImage** out) {
                    return vips_extract_band(in, out, 0, "n", 4, nullptr);
                }));
    const bool alpha = ok && vips_image_get_bands(ref.image) == 4;
    // Colours weighted by their alpha while they are filtered, so that transparent pixels lend none.
    ok = ok && (!alpha || Apply(ref, [](VipsImage* in, VipsImage** out) { return vips_premultiply(in, out, nullptr); }));
    const double hscale = static_cast<double>(width) / vips_image_get_width(ref.image);
    const double vscale = static_cast<double>(height) / vips_image_get_height(ref.image);
    ok = ok && Apply(ref, [&](VipsImage* in, VipsImage** out) {
             return vips_resize(in, out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
         });
    ok = ok && (!alpha || Apply(ref, [](VipsImage* in, VipsImage** out) {
                    return vips_unpremultiply(in, out, nullptr);
                }));
    ok = ok && (vips_image_get_format(ref.image) == VIPS_FORMAT_UCHAR ||
                Apply(ref, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }));
    ok = ok && (vips_image_get_bands(ref.image) != 3 || Apply(ref, [](VipsImage* in, VipsImage** out) {
                    return vips_bandjoin_const1(in, out, 255.0, nullptr);
                }));
    return ok;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fun_image_decode_scaled(const char* path, const void* bytes,
                                                                              size_t size, int width, int height,
                                                                              unsigned char* rgba, char* error,
                                                                              size_t errorSize) {
    std::string failure;
    if (!StartVips(failure)) {
        Report(failure, error, errorSize);
        return 1;
    }
    TakeWarnings();
    auto fail = [&](std::string message) {
        std::string more = LastVipsError();
        if (message.empty()) message = more.empty() ? "the image library could not read it" : more;
        if (std::string warnings = TakeWarnings(); !warnings.empty() && message.find(warnings) == std::string::npos) {
            message += " (" + warnings + ")";
        }
        Report(message, error, errorSize);
        return 1;
    };
    // The bytes given, or the file by its name exactly: a name ending in "[...]" is not read as load
    // options.
    SourceRef source{bytes != nullptr ? vips_source_new_from_memory(bytes, size) : vips_source_new_from_file(path)};
    if (source.source == nullptr) return fail({});
    const char* found = vips_foreign_find_load_source(source.source);
    const std::string_view loader = found != nullptr ? found : "";
    bool allowed = false;
    for (std::string_view known : kAllowedLoaders) allowed = allowed || loader.starts_with(known);
    if (!allowed) {
        vips_error_clear();
        std::string_view kind = loader;
        if (kind.starts_with(kLoaderPrefix)) kind.remove_prefix(kLoaderPrefix.size());
        if (kind.ends_with(kLoaderSuffix)) kind.remove_suffix(kLoaderSuffix.size());
        return fail(kind.empty() ? std::string("it is not a picture in a format that is shown (") + kFormatList + ")"
                                 : "its format (" + std::string(kind) + ") is not one that is shown (" + kFormatList +
                                       ")");
    }

    // The header alone: no pixel is decoded before the size is known.
    ImageRef ref;
    ref.image = vips_image_new_from_source(source.source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                           VIPS_FAIL_ON_ERROR, nullptr);
    if (ref.image == nullptr) return fail({});
    const long long sourceWidth = vips_image_get_width(ref.image);
    const long long sourceHeight = vips_image_get_height(ref.image);
    if (sourceWidth * sourceHeight > image::kPixelLimit) {
        return fail(image::OverPixelLimit(sourceWidth, sourceHeight));
    }
    if (loader.starts_with(kJpegLoader)) {
        int shrink = image::JpegShrink(sourceWidth, sourceHeight, width, height);
        if (shrink > 1) {
            ref.take(vips_image_new_from_source(source.source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                VIPS_FAIL_ON_ERROR, "shrink", shrink, nullptr));
            if (ref.image == nullptr) return fail({});
        }
    }
    if (!Scale(ref, width, height)) return fail({});
    if (vips_image_get_width(ref.image) != width || vips_image_get_height(ref.image) != height ||
        vips_image_get_bands(ref.image) != 4) {
        return fail("the image library made " + std::to_string(vips_image_get_width(ref.image)) + "x" +
                    std::to_string(vips_image_get_height(ref.image)) + " pixels in " +
                    std::to_string(vips_image_get_bands(ref.image)) + " bands instead of " + std::to_string(width) +
                    "x" + std::to_string(height) + " RGBA");
    }
    // The pixels are decoded here.
    size_t made = 0;
    void* pixels = vips_image_write_to_memory(ref.image, &made);
    if (pixels == nullptr) return fail({});
    std::memcpy(rgba, pixels, std::min(made, static_cast<size_t>(width) * static_cast<size_t>(height) * 4));
    g_free(pixels);
    return 0;
}
