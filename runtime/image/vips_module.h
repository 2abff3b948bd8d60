// The one entry point of the libvips module (fun_image_vips.so), looked up by name after dlopen.
#pragma once

#include <stddef.h>

extern "C" {

// Fills `rgba` (width * height * 4 bytes) with the picture stretched to width x height: the picture
// in the `size` bytes at `bytes` when `bytes` is not null (the whole file at `path`), else the file at
// `path`. Returns 0 on success; otherwise non-zero with a message in `error` (at most errorSize
// bytes, NUL terminated) that says the cause, without the path.
typedef int FunImageDecodeScaledFn(const char* path, const void* bytes, size_t size, int width, int height,
                                   unsigned char* rgba, char* error, size_t errorSize);

#define FUN_IMAGE_MODULE_ENTRY "fun_image_decode_scaled"
}
