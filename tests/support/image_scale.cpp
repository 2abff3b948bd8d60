// The image component's picture as raw bytes, so that the Windows build (the Imaging Component and
// our resampler, run under Wine) can be compared with libvips on the same file.
//
//   image_scale <image file> <width> <height> <output file>   writes width*height RGBA bytes
//   image_scale --photo <file> <width> <height>                writes the photo-like fixture (Linux)
//   image_scale --photo-alpha <file> <width> <height>          the same as a PNG with transparency
//   image_scale --fake <offer> <image file> <width> <height> <output file>
//       (Windows) the same as the first, through a frame that passes the decoder's own through and
//       offers (nothing, scales, refuses, too-small) to decode it smaller (wic_fake_frame.h); says
//       on standard output what was asked of the frame
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "runtime/image/image.h"
#ifdef IMAGE_SCALE_WRITES_PHOTOS
#include "tests/support/photo_fixture.h"
#endif
#ifdef _WIN32
#include "platform/win32/wide_text.h"
#include "runtime/image/wic_frame.h"
#include "tests/support/wic_fake_frame.h"
#endif

namespace {

bool Write(const char* path, const image::Picture& picture) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(picture.rgba.data()), static_cast<std::streamsize>(picture.rgba.size()));
    return static_cast<bool>(out);
}

#ifdef _WIN32
template <class T>
void Release(T* object) {
    if (object != nullptr) object->Release();
}

int Fake(const std::string& offerName, const std::string& path, int width, int height, const char* output) {
    using Offer = testsupport::FakeFrame::Offer;
    Offer offer = Offer::kNothing;
    if (offerName == "scales") {
        offer = Offer::kScales;
    } else if (offerName == "refuses") {
        offer = Offer::kRefuses;
    } else if (offerName == "too-small") {
        offer = Offer::kTooSmall;
    } else if (offerName != "nothing") {
        std::fprintf(stderr, "image_scale: no such offer: %s\n", offerName.c_str());
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    GUID container{};
    std::wstring wide = platform::win32::ToWide(path);
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                  &decoder)) ||
        FAILED(decoder->GetFrame(0, &frame)) || FAILED(decoder->GetContainerFormat(&container))) {
        std::fprintf(stderr, "image_scale: cannot open %s\n", path.c_str());
        return 1;
    }
    int status = 0;
    {
        testsupport::FakeFrame fake(frame, offer);
        const bool jpeg = IsEqualGUID(container, GUID_ContainerFormatJpeg);
        status = Write(output, image::ScaleFrame(path, &fake, jpeg, width, height)) ? 0 : 1;
        const auto& asked = fake.asked();
        if (asked.closestWidth != 0) std::printf("closest %ux%u\n", asked.closestWidth, asked.closestHeight);
        if (asked.frameRows != 0) std::printf("frame %ux%u %u\n", asked.frameWidth, asked.frameHeight, asked.frameRows);
        if (asked.smallerRows != 0) {
            std::printf("smaller %ux%u %u\n", asked.smallerWidth, asked.smallerHeight, asked.smallerRows);
        }
    }
    Release(frame);
    Release(decoder);
    Release(factory);
    return status;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    if (argc == 7 && std::string(argv[1]) == "--fake") {
        try {
            return Fake(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "image_scale: %s\n", e.what());
            return 1;
        }
    }
#endif
    if (argc != 5) {
        std::fprintf(stderr, "usage: image_scale <image> <width> <height> <output> | --photo[-alpha] <file> <w> <h>\n");
        return 2;
    }
    try {
        std::string first = argv[1];
        int width = std::atoi(argv[3]);
        int height = std::atoi(argv[4]);
        if (first == "--photo" || first == "--photo-alpha") {
#ifdef IMAGE_SCALE_WRITES_PHOTOS
            if (first == "--photo") {
                testsupport::WritePhotoLike(argv[2], width, height);
            } else {
                testsupport::WritePhotoLikeWithAlpha(argv[2], width, height);
            }
            return 0;
#else
            std::fprintf(stderr, "image_scale: this build writes no photos\n");
            return 2;
#endif
        }
        width = std::atoi(argv[2]);
        height = std::atoi(argv[3]);
        return Write(argv[4], image::LoadScaled(first, width, height)) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "image_scale: %s\n", e.what());
        return 1;
    }
}
