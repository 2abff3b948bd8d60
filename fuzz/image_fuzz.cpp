// Fuzz target: a file's bytes through the codecs module's decoders (JPEG with libjpeg-turbo, PNG with
// libpng) and the streaming resampler, as SetImage takes a file a user hands a form. Whatever the
// bytes, the decoders must refuse them or give every row of the size they announced, and nothing may
// read or write outside its memory. The first byte picks the control's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "runtime/image/codecs_module.h"
#include "runtime/image/lanczos.h"

extern "C" int fun_image_decode_reduced(const char* path, const void* bytes, size_t size, int width, int height,
                                        FunDecodedImage* out, char* error, size_t errorSize);

namespace {

struct Receiver {
    int width = 0;
    int height = 0;
    int decodedHeight = 0;
    int rows = 0;
    std::optional<image::Lanczos3Rows> resize;
};

int Begin(void* owner, int width, int height) {
    auto* receiver = static_cast<Receiver*>(owner);
    if (width < 1 || height < 1) std::abort();
    receiver->decodedHeight = height;
    receiver->resize.emplace(width, height, receiver->width, receiver->height);
    return 1;
}

void Row(void* owner, const unsigned char* rgba) {
    auto* receiver = static_cast<Receiver*>(owner);
    receiver->resize->add(rgba);
    ++receiver->rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int kSizes[][2] = {{300, 74}, {1, 1}, {37, 211}, {64, 48}};
    const int* target = kSizes[data[0] % 4];
    Receiver receiver;
    receiver.width = target[0];
    receiver.height = target[1];
    FunDecodedImage out{&receiver, Begin, Row};
    char error[256];
    const int result = fun_image_decode_reduced("", data + 1, size - 1, target[0], target[1], &out, error, sizeof error);
    if (result == kFunDecoded) {
        if (receiver.rows != receiver.decodedHeight) std::abort();
        std::vector<unsigned char> pixels = receiver.resize->take();
        if (pixels.size() != static_cast<size_t>(target[0]) * target[1] * 4) std::abort();
    }
    return 0;
}
