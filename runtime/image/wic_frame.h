// The Windows image component's step after a file is opened: a decoded frame stretched to the
// asked size. Given its own header so that a test can hand it a frame of its own (the decoder under
// Wine offers no way to decode smaller).
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <string>

#include "runtime/image/image.h"

namespace image {

// IWICBitmapSourceTransform, which a decoder's frame offers when it can decode its picture smaller
// (the system's JPEG decoder does, at 1/2, 1/4 and 1/8 of its size). Declared here as the system
// declares it: not every SDK's wincodec.h has it.
struct DecodeTransform : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                                 WICPixelFormatGUID* format, WICBitmapTransformOptions transform,
                                                 UINT stride, UINT bufferSize, BYTE* pixels) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) = 0;
};

inline constexpr IID kDecodeTransformId = {0x3b16811b, 0x6a43, 0x4ec9, {0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40}};

// `frame` (the first frame of the file at `path`; `jpeg` when its container is JPEG) stretched to
// exactly width x height. A JPEG whose frame offers DecodeTransform is decoded at the smallest size
// the decoder can make that still covers width x height; every picture is taken from the decoder a
// band of rows at a time. Errors as LoadScaled's, naming `path`.
Picture ScaleFrame(const std::string& path, IWICBitmapFrameDecode* frame, bool jpeg, int width, int height);

}  // namespace image
