// The entry points of the codecs module (fun_image_codecs.so), looked up by name after dlopen.
// It reads the two formats nearly every form uses, JPEG and PNG, with their reference libraries
// (libjpeg-turbo and libpng), and leaves every other file to the libvips module.
#pragma once

#include <stddef.h>

extern "C" {

// Where the module puts a decoded picture, a row at a time: once it knows the size it decodes to,
// it calls `begin`, then `row` for each row, top to bottom (width RGBA pixels, which `row` uses
// before it returns). The whole picture is held only where the format needs it (an interlaced PNG).
struct FunDecodedImage {
    void* owner;
    // Returns 0 when there is no room for the work the rows need (the module then reports that).
    int (*begin)(void* owner, int width, int height);
    void (*row)(void* owner, const unsigned char* rgba);
};

enum {
    kFunDecoded = 0,  // every row was given
    kFunRefused = 1,  // a JPEG or PNG that cannot be shown: the cause is in `error`, without the path
    kFunNotMine = 2,  // not a JPEG or PNG this module reads: another decoder's
};

// The picture in the `size` bytes at `bytes` when `bytes` is not null (the whole file at `path`),
// else in the file at `path`, decoded for showing at width x height: a JPEG at 1/2, 1/4 or 1/8 of
// its size straight from its compressed data (the smallest scale that still covers width x height),
// a PNG at its own size. `error` takes at most errorSize bytes, NUL terminated.
typedef int FunImageDecodeReducedFn(const char* path, const void* bytes, size_t size, int width, int height,
                                    FunDecodedImage* out, char* error, size_t errorSize);

#define FUN_IMAGE_CODECS_ENTRY "fun_image_decode_reduced"

// The SHA-256 digest (32 bytes) of the `size` bytes at `bytes`.
typedef void FunImageDigestFn(const void* bytes, size_t size, unsigned char* digest);

#define FUN_IMAGE_DIGEST_ENTRY "fun_image_digest"
}
