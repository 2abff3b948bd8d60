// The one entry point of the libvips module (fun_image_vips.so), looked up by name after dlopen.
#pragma once

#include <stddef.h>

extern "C" {

// Fills `rgba` (width * height * 4 bytes) with the file at `path` stretched to width x height.
// Returns 0 on success; otherwise non-zero with a message in `error` (at most errorSize bytes, NUL
// terminated).
typedef int FunImageLoadScaledFn(const char* path, int width, int height, unsigned char* rgba, char* error,
                                 size_t errorSize);

#define FUN_IMAGE_MODULE_ENTRY "fun_image_load_scaled"
}
