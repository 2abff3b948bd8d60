// Photo-like test pictures: a sky gradient, hills, a soft sun, textures over several octaves with
// falling amplitude (as in real photographs) and a little noise, always the same for the same size.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// width x height RGB pixels (3 bytes a pixel, rows top to bottom).
std::vector<unsigned char> PhotoLikeRgb(int width, int height);

// Writes the picture as a JPEG (quality 90) or, for a name ending in ".png", a PNG. Uses libvips.
void WritePhotoLike(const std::string& path, int width, int height);

// Writes the picture as a PNG with an alpha channel: opaque in the middle, fading out towards the
// edges, and fully transparent in a band along the top. Uses libvips.
void WritePhotoLikeWithAlpha(const std::string& path, int width, int height);

// Writes the picture, with the alpha of WritePhotoLikeWithAlpha when `alpha`, in the colour space
// `space` (a libvips interpretation: "srgb", "b-w", "cmyk", "rgb16", "grey16") through the saver
// that `target` names, which may carry save options in brackets ("x.png[bitdepth=2]",
// "x.jpg[interlace]"). Uses libvips.
void WritePhotoLikeAs(const std::string& target, int width, int height, bool alpha, const char* space);

// Writes a PNG of width x height pixels all of one colour. Uses libvips.
void WriteFlat(const std::string& path, int width, int height, int red, int green, int blue);

// Decodes a file with libvips at its full size, as RGBA. Returns false when it cannot.
bool DecodeRgba(const std::string& path, int& width, int& height, std::vector<unsigned char>& rgba);

// The peak signal-to-noise ratio in dB of two RGBA pictures of the same size over their colour
// channels; infinity when they are equal.
double Psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);

}  // namespace testsupport
