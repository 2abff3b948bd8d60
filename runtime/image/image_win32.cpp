// The image component on Windows: the system's Imaging Component (WIC) decodes any format it has a
// codec for, converted to RGBA, and our Lanczos3 resampler stretches the picture to the asked size
// as its rows come, a band at a time: the picture is never held whole. A JPEG is decoded at 1/2, 1/4
// or 1/8 of its size where the system's decoder offers it (as on Linux, the smallest size that
// still covers the control). WIC's DLL is loaded by COM at the first image, not at program start.
#include <initguid.h>  // defines the WIC GUIDs in this file
#include <windows.h>
#include <bcrypt.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "platform/win32/wide_text.h"
#include "runtime/image/decoder.h"
#include "runtime/image/lanczos.h"
#include "runtime/image/wic_frame.h"
#include "fun/value.h"

namespace image {

namespace {

// A COM interface pointer released when it goes out of scope.
template <class T>
class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_ != nullptr) p_->Release();
    }
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

[[noreturn]] void Fail(const std::string& path, const char* step, HRESULT result) {
    std::string reason;
    wchar_t* text = nullptr;
    if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&text), 0,
                       nullptr) != 0 &&
        text != nullptr) {
        reason = platform::win32::ToUtf8(text);
        LocalFree(text);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
            reason.pop_back();
        }
    }
    if (result == WINCODEC_ERR_COMPONENTNOTFOUND) reason = "no decoder for this file's format";
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    throw Fun::Error("cannot show the image \"" + path + "\": " + step + " failed (" +
                     (reason.empty() ? std::string(code) : reason + ", " + code) + ")");
}

IWICImagingFactory* Factory() {
    static IWICImagingFactory* factory = nullptr;
    if (factory != nullptr) return factory;
    // Tk's thread may have set COM up already, in either model; either serves.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) Fail("", "starting COM", init);
    HRESULT made = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(&factory));
    if (FAILED(made)) {
        factory = nullptr;
        throw Fun::Error("images need the Windows Imaging Component, which could not be started");
    }
    return factory;
}

// How many rows are asked of the decoder at a time (fewer when a row is wider than a band's bytes
// allow): enough for a decoder to work in batches, and a few hundred kilobytes for a photo.
constexpr UINT kBandRows = 16;
constexpr size_t kBandBytes = 1u << 20;

// A frame decoded smaller by its decoder, seen as a bitmap source so that a format converter can
// take its pixels to RGBA.
class SmallerFrame final : public IWICBitmapSource {
public:
    SmallerFrame(DecodeTransform* transform, IWICBitmapSource* frame, UINT width, UINT height,
                 const WICPixelFormatGUID& format)
        : transform_(transform), frame_(frame), width_(width), height_(height), format_(format) {
        transform_->AddRef();
        frame_->AddRef();
    }
    SmallerFrame(const SmallerFrame&) = delete;
    SmallerFrame& operator=(const SmallerFrame&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IWICBitmapSource)) {
            *object = static_cast<IWICBitmapSource*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
        if (width == nullptr || height == nullptr) return E_INVALIDARG;
        *width = width_;
        *height = height_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
        if (format == nullptr) return E_INVALIDARG;
        *format = format_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override { return frame_->GetResolution(x, y); }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override { return frame_->CopyPalette(palette); }
    // `rect` is in the smaller picture's pixels: the decoder scales before it crops.
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* pixels) override {
        return transform_->CopyPixels(rect, width_, height_, &format_, WICBitmapTransformRotate0, stride, bufferSize,
                                      pixels);
    }

private:
    ~SmallerFrame() {
        transform_->Release();
        frame_->Release();
    }

    LONG references_ = 1;
    DecodeTransform* transform_;
    IWICBitmapSource* frame_;
    UINT width_;
    UINT height_;
    WICPixelFormatGUID format_;
};

// The JPEG's frame decoded by its decoder at the size JpegShrink gives, or the closest it can make
// that still covers width x height, as RGBA in `rgba`; false (with `rgba` empty) when the decoder
// does not offer it, refuses, or would not decode smaller.
bool DecodeSmaller(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, UINT sourceWidth, UINT sourceHeight,
                   int width, int height, Com<IWICBitmapSource>& rgba, UINT& smallerWidth, UINT& smallerHeight) {
    const int shrink = JpegShrink(sourceWidth, sourceHeight, width, height);
    if (shrink == 1) return false;
    Com<DecodeTransform> transform;
    if (FAILED(frame->QueryInterface(kDecodeTransformId, reinterpret_cast<void**>(transform.out()))) ||
        transform.get() == nullptr) {
        return false;
    }
    UINT w = (sourceWidth + static_cast<UINT>(shrink) - 1) / static_cast<UINT>(shrink);
    UINT h = (sourceHeight + static_cast<UINT>(shrink) - 1) / static_cast<UINT>(shrink);
    if (FAILED(transform->GetClosestSize(&w, &h))) return false;
    // Only a picture that still covers the control, and is smaller than the frame itself.
    if (w < static_cast<UINT>(width) || h < static_cast<UINT>(height) || w > sourceWidth || h > sourceHeight ||
        (w == sourceWidth && h == sourceHeight)) {
        return false;
    }
    BOOL upright = FALSE;
    if (FAILED(transform->DoesSupportTransform(WICBitmapTransformRotate0, &upright)) || !upright) return false;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppRGBA;
    if (FAILED(transform->GetClosestPixelFormat(&format))) return false;
    Com<IWICBitmapSource> smaller;
    *smaller.out() = new (std::nothrow) SmallerFrame(transform.get(), frame, w, h, format);
    if (smaller.get() == nullptr) return false;
    Com<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.out())) ||
        FAILED(converter->Initialize(smaller.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr,
                                     0.0, WICBitmapPaletteTypeCustom))) {
        return false;
    }
    if (FAILED(converter->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(rgba.out())))) return false;
    smallerWidth = w;
    smallerHeight = h;
    return true;
}

// `rgba` (sourceWidth x sourceHeight, 32bppRGBA) stretched into `picture` (its size set), taken a
// band of rows at a time; one of the exact size is copied as it is.
HRESULT Stretch(IWICBitmapSource* rgba, UINT sourceWidth, UINT sourceHeight, Picture& picture) {
    const UINT stride = sourceWidth * 4;
    if (sourceWidth == static_cast<UINT>(picture.width) && sourceHeight == static_cast<UINT>(picture.height)) {
        picture.rgba.resize(static_cast<size_t>(stride) * sourceHeight);
        return rgba->CopyPixels(nullptr, stride, static_cast<UINT>(picture.rgba.size()), picture.rgba.data());
    }
    Lanczos3Rows rows(static_cast<int>(sourceWidth), static_cast<int>(sourceHeight), picture.width, picture.height);
    const UINT band = static_cast<UINT>(std::clamp<size_t>(kBandBytes / stride, 1, kBandRows));
    std::vector<unsigned char> pixels(static_cast<size_t>(stride) * band);
    for (UINT top = 0; top < sourceHeight; top += band) {
        const UINT count = std::min(band, sourceHeight - top);
        const WICRect rect{0, static_cast<INT>(top), static_cast<INT>(sourceWidth), static_cast<INT>(count)};
        HRESULT result = rgba->CopyPixels(&rect, stride, stride * count, pixels.data());
        if (FAILED(result)) return result;
        for (UINT i = 0; i < count; ++i) rows.add(pixels.data() + static_cast<size_t>(i) * stride);
    }
    picture.rgba = rows.take();
    return S_OK;
}

}  // namespace

Picture ScaleFrame(const std::string& path, IWICBitmapFrameDecode* frame, bool jpeg, int width, int height) {
    IWICImagingFactory* factory = Factory();
    HRESULT result = S_OK;
    // The size from the frame's header, before a pixel is decoded.
    UINT sourceWidth = 0, sourceHeight = 0;
    if (FAILED(result = frame->GetSize(&sourceWidth, &sourceHeight))) Fail(path, "reading", result);
    const unsigned long long pixels = static_cast<unsigned long long>(sourceWidth) * sourceHeight;
    if (pixels > static_cast<unsigned long long>(kPixelLimit)) {
        throw Fun::Error("cannot show the image \"" + path + "\": " + OverPixelLimit(sourceWidth, sourceHeight));
    }
    Picture picture;
    picture.width = width;
    picture.height = height;
    // Only the JPEG decoder's smaller sizes are taken: another format's decoder may make them with a
    // coarser filter than ours. Should the smaller picture fail, the full one is decoded, and its
    // failure is the one reported.
    if (jpeg) {
        Com<IWICBitmapSource> smaller;
        UINT smallerWidth = 0, smallerHeight = 0;
        if (DecodeSmaller(factory, frame, sourceWidth, sourceHeight, width, height, smaller, smallerWidth,
                          smallerHeight) &&
            SUCCEEDED(Stretch(smaller.get(), smallerWidth, smallerHeight, picture))) {
            return picture;
        }
    }
    Com<IWICFormatConverter> converter;
    if (FAILED(result = factory->CreateFormatConverter(converter.out()))) Fail(path, "converting", result);
    result = converter->Initialize(frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
    if (FAILED(result)) Fail(path, "converting", result);
    if (FAILED(result = Stretch(converter.get(), sourceWidth, sourceHeight, picture))) Fail(path, "decoding", result);
    return picture;
}

Picture DecodeScaled(const std::string& path, const std::string& file, const std::string* bytes, int width,
                     int height) {
    IWICImagingFactory* factory = Factory();
    Com<IWICBitmapDecoder> decoder;
    Com<IWICStream> stream;
    HRESULT result = S_OK;
    if (bytes != nullptr) {
        // The bytes already read: the file is not opened a second time.
        if (FAILED(result = factory->CreateStream(stream.out()))) Fail(path, "opening", result);
        result = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes->data())),
                                              static_cast<DWORD>(bytes->size()));
        if (FAILED(result)) Fail(path, "opening", result);
        result = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                  decoder.out());
    } else {
        std::wstring wide = platform::win32::ToWide(file);
        result = factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                    decoder.out());
    }
    if (FAILED(result)) Fail(path, "opening", result);
    Com<IWICBitmapFrameDecode> frame;
    if (FAILED(result = decoder->GetFrame(0, frame.out()))) Fail(path, "reading", result);
    GUID container{};
    const bool jpeg =
        SUCCEEDED(decoder->GetContainerFormat(&container)) && IsEqualGUID(container, GUID_ContainerFormatJpeg);
    return ScaleFrame(path, frame.get(), jpeg, width, height);
}

std::array<unsigned char, 32> Digest(const std::string& bytes) {
    std::array<unsigned char, 32> digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
                BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                              static_cast<ULONG>(bytes.size()), 0)) &&
                BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done) throw Fun::Error("the system could not compute a SHA-256 digest");
    return digest;
}

}  // namespace image
