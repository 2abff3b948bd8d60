/*
 * Computes synthetic pictures from pixel positions and a fixed noise seed, saves them through
 * libvips, and decodes and compares pictures. PhotoLikeRgb makes the colours and PhotoLikeRgba
 * adds transparency to them. The writers wrap such a pixel vector in a libvips image, save it,
 * drop the image and throw with libvips' error text on failure. DecodeRgba goes the other way, and
 * its output has the four-byte layout that Psnr expects. Each function that uses libvips calls
 * StartVips first.
 */
#include "tests/support/photo_fixture.h"

#include <vips/vips.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace testsupport {

namespace {

// Concurrent callers wait for the one initialisation. If it throws, the flag stays unset and the
// next call tries again.
void StartVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("tests") != 0) throw std::runtime_error("libvips did not start");
    });
}

// The range is checked before rounding, so the cast always gets 0 to 255: -3 gives 0, 254.6 gives
// 255 and 300 gives 255.
unsigned char Clamp(double value) {
    return static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : std::lround(value));
}

}  // namespace

std::vector<unsigned char> PhotoLikeRgb(int width, int height) {
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    // A fixed seed, advanced once per pixel in row order, makes the grain repeat exactly for the
    // same size.
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        double v = (y + 0.5) / height;
        for (int x = 0; x < width; ++x) {
            // Coordinates are taken at pixel centres as fractions of the picture: a width of 4
            // gives 0.125, 0.375, 0.625 and 0.875.
            double u = (x + 0.5) / width;
            // Texture: octaves of waves whose amplitude halves as their frequency doubles.
            double texture = 0;
            // Octave 1 has amplitude 12 and frequency 6, octave 6 has 0.375 and 192, so the sum
            // stays within 24 either way. The octave number also shifts the phase, which keeps the
            // waves from lining up.
            for (int octave = 1; octave <= 6; ++octave) {
                double f = 3.0 * (1 << octave);
                texture += 24.0 / (1 << octave) * std::sin(f * u * 6.2832 + octave) * std::cos(f * v * 4.1 + 2 * octave);
            }
            double r = 95 + 90 * v, g = 145 + 55 * v, b = 235 - 90 * v;  // sky
            // The skyline's height, between 0.48 and 0.68 of the way down.
            double ridge = 0.58 + 0.07 * std::sin(u * 9.0 + 1.0) + 0.03 * std::sin(u * 23.0);
            // The share of hill in the pixel: 0.5 on the ridge, towards 0 above it and 1 below.
            // Multiplying by the height measures the distance in rows, so the blend is equally
            // soft at any size: 50 rows below the ridge gives about 0.73.
            double hill = 1.0 / (1.0 + std::exp(-(v - ridge) * height * 0.02));  // a soft skyline
            r = r * (1 - hill) + (70 + 50 * u + texture) * hill;
            g = g * (1 - hill) + (120 - 30 * v + texture) * hill;
            b = b * (1 - hill) + (50 + 20 * u + texture * 0.5) * hill;
            // The vertical distance is rescaled to fractions of the width, which keeps the sun
            // round in pictures that are not square.
            double sun = std::hypot(u - 0.76, (v - 0.22) * height / width);
            double glow = std::exp(-sun * sun * 250.0);
            r += 120 * glow, g += 100 * glow, b += 20 * glow;
            // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on
            // every platform.
            noise = noise * 1664525u + 1013904223u;
            // The top byte, 0 to 255, is mapped to -3 to +3. All three channels get the same
            // grain, so it changes brightness rather than hue.
            double grain = static_cast<double>(noise >> 24) / 255.0 * 6.0 - 3.0;
            unsigned char* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
            p[0] = Clamp(r + grain);
            p[1] = Clamp(g + grain);
            p[2] = Clamp(b + grain);
        }
    }
    return rgb;
}

void WritePhotoLike(const std::string& path, int width, int height) {
    StartVips();
    std::vector<unsigned char> rgb = PhotoLikeRgb(width, height);
    // libvips does not copy this memory, so the vector has to outlive the image.
    VipsImage* image = vips_image_new_from_memory(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    if (image == nullptr) throw std::runtime_error(vips_error_buffer());
    // The match is case-sensitive and needs something before the suffix; any other name is saved
    // as a JPEG.
    bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
    int failed = png ? vips_pngsave(image, path.c_str(), nullptr)
                     : vips_jpegsave(image, path.c_str(), "Q", 90, nullptr);
    g_object_unref(image);
    if (failed != 0) throw std::runtime_error(vips_error_buffer());
}

namespace {

std::vector<unsigned char> PhotoLikeRgba(int width, int height) {
    std::vector<unsigned char> rgb = PhotoLikeRgb(width, height);
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            std::memcpy(&rgba[i * 4], &rgb[i * 3], 3);
            double u = (x + 0.5) / width - 0.5, v = (y + 0.5) / height - 0.5;
            // Falls linearly from 1 at the centre: the middle of an edge, 0.5 away, gets 0.2
            // (alpha 51), and from 0.625 on, as in the corners, it is 0.
            double fade = 1.0 - std::hypot(u, v) * 1.6;
            // Integer division sets the band: 95 rows give 9 transparent ones, fewer than 10 rows
            // give none. The colour bytes stay in place even under zero alpha.
            rgba[i * 4 + 3] = y < height / 10 ? 0 : Clamp(255.0 * (fade < 0 ? 0 : fade > 1 ? 1 : fade));
        }
    }
    return rgba;
}

}  // namespace

void WritePhotoLikeWithAlpha(const std::string& path, int width, int height) {
    StartVips();
    std::vector<unsigned char> rgba = PhotoLikeRgba(width, height);
    VipsImage* image =
        vips_image_new_from_memory(rgba.data(), rgba.size(), width, height, 4, VIPS_FORMAT_UCHAR);
    if (image == nullptr) throw std::runtime_error(vips_error_buffer());
    int failed = vips_pngsave(image, path.c_str(), nullptr);
    g_object_unref(image);
    if (failed != 0) throw std::runtime_error(vips_error_buffer());
}

void WritePhotoLikeAs(const std::string& target, int width, int height, bool alpha, const char* space) {
    StartVips();
    std::vector<unsigned char> pixels = alpha ? PhotoLikeRgba(width, height) : PhotoLikeRgb(width, height);
    VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, alpha ? 4 : 3,
                                                  VIPS_FORMAT_UCHAR);
    if (image == nullptr) throw std::runtime_error(vips_error_buffer());
    const int interpretation = vips_enum_from_nick("fixture", VIPS_TYPE_INTERPRETATION, space);
    VipsImage* converted = nullptr;
    // An unknown space name gives a negative number; the conversion is then skipped and
    // `converted` stays null, hence the check before its release.
    int failed = interpretation < 0 ||
                 vips_colourspace(image, &converted, static_cast<VipsInterpretation>(interpretation), nullptr) != 0;
    if (!failed) failed = vips_image_write_to_file(converted, target.c_str(), nullptr);
    if (converted != nullptr) g_object_unref(converted);
    g_object_unref(image);
    if (failed != 0) throw std::runtime_error(target + ": " + vips_error_buffer());
}

// Channel values are expected in 0 to 255; the casts wrap others, so 256 becomes 0.
void WriteFlat(const std::string& path, int width, int height, int red, int green, int blue) {
    StartVips();
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = static_cast<unsigned char>(red);
        rgb[i + 1] = static_cast<unsigned char>(green);
        rgb[i + 2] = static_cast<unsigned char>(blue);
    }
    VipsImage* image = vips_image_new_from_memory(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    if (image == nullptr) throw std::runtime_error(vips_error_buffer());
    int failed = vips_pngsave(image, path.c_str(), nullptr);
    g_object_unref(image);
    if (failed != 0) throw std::runtime_error(vips_error_buffer());
}

// The three outputs are assigned only on success and keep their old values otherwise.
bool DecodeRgba(const std::string& path, int& width, int& height, std::vector<unsigned char>& rgba) {
    StartVips();
    VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
    if (image == nullptr) return false;
    VipsImage* srgb = nullptr;
    VipsImage* withAlpha = nullptr;
    bool ok = vips_colourspace(image, &srgb, VIPS_INTERPRETATION_sRGB, nullptr) == 0;
    // With four bands both pointers name the same image, so an extra reference is taken to balance
    // the two releases below. Otherwise an opaque alpha band is added.
    ok = ok && (vips_image_get_bands(srgb) == 4 ? (withAlpha = srgb, g_object_ref(srgb), true)
                                                : vips_bandjoin_const1(srgb, &withAlpha, 255.0, nullptr) == 0);
    if (ok) {
        size_t size = 0;
        // libvips evaluates lazily, so a damaged file may open well and fail only here.
        void* pixels = vips_image_write_to_memory(withAlpha, &size);
        ok = pixels != nullptr;
        if (ok) {
            width = vips_image_get_width(withAlpha);
            height = vips_image_get_height(withAlpha);
            rgba.assign(static_cast<unsigned char*>(pixels), static_cast<unsigned char*>(pixels) + size);
            g_free(pixels);
        }
    }
    if (withAlpha) g_object_unref(withAlpha);
    if (srgb) g_object_unref(srgb);
    g_object_unref(image);
    return ok;
}

// Different sizes or empty input give 0, the lowest value possible, so a check against a minimum
// fails. A difference of 1 in every colour byte gives about 48.1 dB.
double Psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Every fourth byte is alpha and does not count.
        if (i % 4 == 3) continue;
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
        ++count;
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

}  // namespace testsupport
