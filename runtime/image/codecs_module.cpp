// The codecs module: JPEG with libjpeg-turbo and PNG with libpng, the two formats nearly every form
// shows, read straight with their reference libraries. Opening it costs a form two small libraries
// where libvips brings about a hundred; files in other formats (and JPEGs in CMYK) are left to the
// libvips module.
//
// It also gives the digest (SHA-256, with nettle) by which the image component knows a file it has
// shown before.
//
// Files that users hand a form are untrusted:
//   - a picture's size is read from its header before any pixel is decoded, and a picture of more
//     than image::kPixelLimit pixels is refused;
//   - a JPEG may have at most kJpegScanLimit scans (each scan of a progressive JPEG goes over the
//     whole picture again, so a small file of many scans would take minutes) and its decoder at most
//     kJpegMemory bytes (a progressive JPEG keeps all its coefficients);
//   - every libjpeg warning is an error (a truncated or damaged JPEG is refused, never shown in
//     part), and so is every libpng error: a truncated PNG, a critical chunk with a bad checksum,
//     damaged compressed data;
//   - libpng keeps to its limits on a side's length (a million pixels), the size of ancillary chunks
//     and how many it caches.
// Both libraries report failures by longjmp: the functions that set the jump point hold no object
// with a destructor, and free what they took by hand.
#include "runtime/image/codecs_module.h"

#include <nettle/sha2.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>

// After stdio.h: jpeglib.h uses FILE and size_t without including their headers.
#include <jerror.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/image/image.h"

namespace {

constexpr int kJpegScanLimit = 256;
constexpr long kJpegMemory = 256L << 20;
// libpng's own limits, kept whatever the build's defaults: an ancillary chunk (a compressed text or
// profile included, once inflated) of at most 8 MB, and at most 1000 of them kept.
constexpr png_alloc_size_t kPngChunkBytes = 8'000'000;
constexpr png_uint_32 kPngChunksKept = 1000;
// And no side longer than a million pixels: a row of the longest takes 4 MB, whatever the other side.
constexpr png_uint_32 kPngSideLimit = 1'000'000;

void Report(const char* message, char* error, size_t errorSize) {
    if (errorSize == 0) return;
    std::snprintf(error, errorSize, "%s", message);
}

bool StartsWith(const unsigned char* data, size_t size, const char* magic, size_t magicSize) {
    return size >= magicSize && std::memcmp(data, magic, magicSize) == 0;
}

// ---- JPEG ----

struct JpegErrors {
    jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 64];
};

[[noreturn]] void JpegFail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    if (info->err->msg_code == JERR_NO_BACKING_STORE) {
        // What libjpeg says when the memory it may take is not enough.
        std::snprintf(errors->message, sizeof errors->message,
                      "decoding it would take more than the %ld MiB of memory a picture may take",
                      kJpegMemory >> 20);
    } else {
        char text[JMSG_LENGTH_MAX] = "";
        (*info->err->format_message)(info, text);
        std::snprintf(errors->message, sizeof errors->message, "%s", text);
    }
    longjmp(errors->jump, 1);
}

// Warnings (level -1) say that the data is damaged or ends too soon: each is a failure. Trace
// messages (level 0 and above) are not.
void JpegMessage(j_common_ptr info, int level) {
    if (level < 0) JpegFail(info);
}

void JpegWatch(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kJpegScanLimit) {
        auto* errors = reinterpret_cast<JpegErrors*>(info->err);
        std::snprintf(errors->message, sizeof errors->message,
                      "it has more than %d scans, more than a picture is made of", kJpegScanLimit);
        longjmp(errors->jump, 1);
    }
}

// Gives `out` the picture's rows; `file` (read when `bytes` is null) is the caller's to close.
int DecodeJpeg(const unsigned char* bytes, size_t size, FILE* file, int width, int height, FunDecodedImage* out,
               char* error, size_t errorSize) {
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    JpegErrors errors;
    std::memset(&errors, 0, sizeof errors);
    jpeg_progress_mgr progress;
    std::memset(&progress, 0, sizeof progress);
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegFail;
    errors.manager.emit_message = JpegMessage;
    progress.progress_monitor = JpegWatch;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        Report(errors.message, error, errorSize);
        return kFunRefused;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kJpegMemory;
    info.progress = &progress;
    if (bytes != nullptr) {
        jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    } else {
        jpeg_stdio_src(&info, file);
    }
    jpeg_read_header(&info, TRUE);
    const long long sourceWidth = info.image_width;
    const long long sourceHeight = info.image_height;
    if (sourceWidth * sourceHeight > image::kPixelLimit) {
        std::snprintf(errors.message, sizeof errors.message, "%s",
                      image::OverPixelLimit(sourceWidth, sourceHeight).c_str());
        longjmp(errors.jump, 1);
    }
    // CMYK and YCCK need the colour conversion libvips does.
    if (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr &&
        info.jpeg_color_space != JCS_RGB) {
        jpeg_destroy_decompress(&info);
        return kFunNotMine;
    }
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(image::JpegShrink(sourceWidth, sourceHeight, width, height));
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    const int decodedWidth = static_cast<int>(info.output_width);
    const int decodedHeight = static_cast<int>(info.output_height);
    if (out->begin(out->owner, decodedWidth, decodedHeight) == 0) {
        std::snprintf(errors.message, sizeof errors.message, "there is no memory for its %dx%d pixels",
                      decodedWidth, decodedHeight);
        longjmp(errors.jump, 1);
    }
    // A few rows at a time, in memory libjpeg frees with the rest of its own.
    constexpr JDIMENSION kBatch = 8;
    JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                info.output_width * 4, kBatch);
    while (info.output_scanline < info.output_height) {
        const JDIMENSION got = jpeg_read_scanlines(&info, rows, kBatch);
        for (JDIMENSION i = 0; i < got; ++i) out->row(out->owner, rows[i]);
    }
    // Every pixel is in: whatever follows the picture in the file is not read.
    jpeg_destroy_decompress(&info);
    return kFunDecoded;
}

// ---- PNG ----

struct PngInput {
    const unsigned char* bytes;
    size_t size;
    size_t at;
    FILE* file;
    unsigned char* volatile pixels;  // the rows being decoded (malloc), freed on every way out
    char message[512];
    char warning[200];
};

// The failure, with the warning that came before it when there was one (it often says what the
// failure does not: "Invalid IHDR data" after "Image width exceeds user limit in IHDR").
[[noreturn]] void PngFail(png_structp png, png_const_charp message) {
    auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
    if (input->warning[0] != '\0') {
        std::snprintf(input->message, sizeof input->message, "%s (%s)", message, input->warning);
    } else {
        std::snprintf(input->message, sizeof input->message, "%s", message);
    }
    png_longjmp(png, 1);
}

// Warnings alone are about ancillary chunks (a colour profile libpng does not like, a text chunk with
// a bad checksum, which it then skips): the picture itself is whole. The first is kept for a failure
// that may follow.
void PngWarn(png_structp png, png_const_charp message) {
    auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
    if (input->warning[0] == '\0') std::snprintf(input->warning, sizeof input->warning, "%s", message);
}

void PngRead(png_structp png, png_bytep data, size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    size_t got = 0;
    if (input->file != nullptr) {
        got = std::fread(data, 1, length, input->file);
    } else {
        got = std::min(length, input->size - input->at);
        std::memcpy(data, input->bytes + input->at, got);
        input->at += got;
    }
    if (got < length) png_error(png, "the file ends before its picture does");
}

int DecodePng(const unsigned char* bytes, size_t size, FILE* file, FunDecodedImage* out, char* error,
              size_t errorSize) {
    PngInput input{bytes, size, 0, bytes != nullptr ? nullptr : file, nullptr, "", ""};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, PngFail, PngWarn);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        Report("the PNG library could not start (no memory)", error, errorSize);
        return kFunRefused;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        std::free(input.pixels);
        png_destroy_read_struct(&png, &info, nullptr);
        Report(input.message, error, errorSize);
        return kFunRefused;
    }
    png_set_read_fn(png, &input, PngRead);
    png_set_user_limits(png, kPngSideLimit, kPngSideLimit);
    png_set_chunk_malloc_max(png, kPngChunkBytes);
    png_set_chunk_cache_max(png, kPngChunksKept);
    // The signature has been seen by the caller: libpng checks it again.
    png_read_info(png, info);
    const long long sourceWidth = png_get_image_width(png, info);
    const long long sourceHeight = png_get_image_height(png, info);
    if (sourceWidth * sourceHeight > image::kPixelLimit) {
        std::snprintf(input.message, sizeof input.message, "%s",
                      image::OverPixelLimit(sourceWidth, sourceHeight).c_str());
        png_longjmp(png, 1);
    }
    // Whatever the file holds, 8-bit RGBA: palettes, low bit depths and a transparent colour
    // expanded, 16 bits cut to their high 8 (as other image libraries do), grey made RGB, opaque pixels given alpha 255. No gamma or
    // colour profile is applied: the values are shown as they are stored.
    const int colourType = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(png, info, PNG_INFO_tRNS) == 0) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int width = static_cast<int>(sourceWidth);
    const int height = static_cast<int>(sourceHeight);
    const size_t stride = static_cast<size_t>(width) * 4;
    if (png_get_rowbytes(png, info) != stride) {
        std::snprintf(input.message, sizeof input.message, "the PNG library gives %zu bytes a row, not %zu",
                      static_cast<size_t>(png_get_rowbytes(png, info)), stride);
        png_longjmp(png, 1);
    }
    if (out->begin(out->owner, width, height) == 0) {
        std::snprintf(input.message, sizeof input.message, "there is no memory for its %dx%d pixels", width, height);
        png_longjmp(png, 1);
    }
    // A row at a time; an interlaced picture comes in passes, each adding pixels to rows the
    // earlier ones began, so it is held whole until the last pass.
    const size_t held = passes > 1 ? static_cast<size_t>(height) : 1;
    input.pixels = static_cast<unsigned char*>(std::malloc(held * stride));
    if (input.pixels == nullptr) {
        std::snprintf(input.message, sizeof input.message, "there is no memory for its %dx%d pixels", width, height);
        png_longjmp(png, 1);
    }
    if (passes > 1) {
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = 0; y < height; ++y) png_read_row(png, input.pixels + static_cast<size_t>(y) * stride, nullptr);
        }
        for (int y = 0; y < height; ++y) out->row(out->owner, input.pixels + static_cast<size_t>(y) * stride);
    } else {
        for (int y = 0; y < height; ++y) {
            png_read_row(png, input.pixels, nullptr);
            out->row(out->owner, input.pixels);
        }
    }
    std::free(input.pixels);
    // Every pixel is in: the chunks after the picture are not read.
    png_destroy_read_struct(&png, &info, nullptr);
    return kFunDecoded;
}

constexpr char kJpegMagic[] = "\xFF\xD8\xFF";
constexpr char kPngMagic[] = "\x89PNG\r\n\x1A\n";

}  // namespace

extern "C" __attribute__((visibility("default"))) int fun_image_decode_reduced(const char* path, const void* bytes,
                                                                               size_t size, int width, int height,
                                                                               FunDecodedImage* out, char* error,
                                                                               size_t errorSize) {
    const auto* data = static_cast<const unsigned char*>(bytes);
    FILE* file = nullptr;
    unsigned char head[8] = {};
    size_t headSize = 0;
    if (data != nullptr) {
        headSize = std::min(size, sizeof head);
        std::memcpy(head, data, headSize);
    } else {
        file = std::fopen(path, "rb");
        if (file == nullptr) return kFunNotMine;  // the other decoder says why
        headSize = std::fread(head, 1, sizeof head, file);
        std::rewind(file);
    }
    int result = kFunNotMine;
    if (StartsWith(head, headSize, kJpegMagic, sizeof kJpegMagic - 1)) {
        result = DecodeJpeg(data, size, file, width, height, out, error, errorSize);
    } else if (StartsWith(head, headSize, kPngMagic, sizeof kPngMagic - 1)) {
        result = DecodePng(data, size, file, out, error, errorSize);
    }
    if (file != nullptr) std::fclose(file);
    return result;
}

extern "C" __attribute__((visibility("default"))) void fun_image_digest(const void* bytes, size_t size,
                                                                        unsigned char* digest) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, size, static_cast<const uint8_t*>(bytes));
    sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
}
