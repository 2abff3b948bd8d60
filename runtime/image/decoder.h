// The platform's decoder behind image::LoadScaled (image.h): libvips through its module on Linux,
// the Windows Imaging Component on Windows.
#pragma once

#include <array>
#include <string>

#include "runtime/image/image.h"

namespace image {

// The picture in `bytes` (the whole file at `path`), or, when `bytes` is null, in the file `file` (the
// path with its links followed) read by the decoder itself, stretched to exactly width x height.
// Errors as LoadScaled's, naming `path`.
Picture DecodeScaled(const std::string& path, const std::string& file, const std::string* bytes, int width,
                     int height);

// The SHA-256 digest of `bytes`: the cache's key for a file's content.
std::array<unsigned char, 32> Digest(const std::string& bytes);

}  // namespace image
