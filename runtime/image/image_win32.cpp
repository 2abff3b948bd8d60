// The image component on Windows: the system's Imaging Component (WIC) decodes any format it has a
// codec for, straight to RGBA, and our Lanczos3 resampler stretches the picture to the asked size.
// WIC's DLL is loaded by COM at the first image, not at program start.
#include <initguid.h>  // defines the WIC GUIDs in this file
#include <windows.h>
#include <bcrypt.h>
#include <wincodec.h>

#include <cstdio>
#include <string>
#include <utility>

#include "platform/win32/wide_text.h"
#include "runtime/image/decoder.h"
#include "runtime/image/lanczos.h"
#include "runtime/value.h"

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

}  // namespace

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
    // The size from the frame's header, before a pixel is decoded.
    UINT sourceWidth = 0, sourceHeight = 0;
    if (FAILED(result = frame->GetSize(&sourceWidth, &sourceHeight))) Fail(path, "reading", result);
    const unsigned long long pixels = static_cast<unsigned long long>(sourceWidth) * sourceHeight;
    if (pixels > static_cast<unsigned long long>(kPixelLimit)) {
        throw Fun::Error("cannot show the image \"" + path + "\": its header says " + std::to_string(sourceWidth) +
                         "x" + std::to_string(sourceHeight) + " pixels, more than the " + kPixelLimitText +
                         " pixels a picture may have");
    }
    Com<IWICFormatConverter> converter;
    if (FAILED(result = factory->CreateFormatConverter(converter.out()))) Fail(path, "converting", result);
    result = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
    if (FAILED(result)) Fail(path, "converting", result);
    std::vector<unsigned char> source(static_cast<size_t>(pixels) * 4);
    result = converter->CopyPixels(nullptr, sourceWidth * 4, static_cast<UINT>(source.size()), source.data());
    if (FAILED(result)) Fail(path, "decoding", result);

    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba = ResizeLanczos3(source.data(), static_cast<int>(sourceWidth), static_cast<int>(sourceHeight),
                                  width, height);
    return picture;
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
