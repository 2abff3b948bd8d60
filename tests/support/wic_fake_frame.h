// A decoder's frame for testing the Windows image component under Wine, whose JPEG decoder does not
// offer to decode smaller: it passes a real frame through, notes the pixels asked of it, and (as the
// system's JPEG decoder does on Windows) can offer DecodeTransform, decoding at 1/2, 1/4 and 1/8 of
// the size by averaging blocks of the full-size picture.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/image/wic_frame.h"

namespace testsupport {

class FakeFrame final : public IWICBitmapFrameDecode, public image::DecodeTransform {
public:
    enum class Offer {
        kNothing,   // no DecodeTransform
        kScales,    // decodes at 1/2, 1/4, 1/8
        kRefuses,   // offers it, but not upright (Rotate0) copies
        kTooSmall,  // its closest size is its smallest (1/8), whatever is asked
    };

    // What was asked of the frame: the size asked of its closest size (0 when never), and for the
    // frame and the smaller picture the size copied from and the most rows one call took (0 when
    // never).
    struct Asked {
        UINT closestWidth = 0, closestHeight = 0;
        UINT frameWidth = 0, frameHeight = 0, frameRows = 0;
        UINT smallerWidth = 0, smallerHeight = 0, smallerRows = 0;
    };

    FakeFrame(IWICBitmapFrameDecode* real, Offer offer) : real_(real), offer_(offer) {
        real_->AddRef();
        real_->GetSize(&width_, &height_);
    }
    ~FakeFrame() { real_->Release(); }
    FakeFrame(const FakeFrame&) = delete;
    FakeFrame& operator=(const FakeFrame&) = delete;

    const Asked& asked() const { return asked_; }

    // Lives on the caller's stack, longer than anything given it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IWICBitmapSource) ||
            IsEqualIID(id, IID_IWICBitmapFrameDecode)) {
            *object = static_cast<IWICBitmapFrameDecode*>(this);
        } else if (IsEqualIID(id, image::kDecodeTransformId) && offer_ != Offer::kNothing) {
            *object = static_cast<image::DecodeTransform*>(this);
        } else {
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override { return real_->GetSize(width, height); }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
        return real_->GetPixelFormat(format);
    }
    HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override { return real_->GetResolution(x, y); }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override { return real_->CopyPalette(palette); }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* pixels) override {
        asked_.frameWidth = width_;
        asked_.frameHeight = height_;
        asked_.frameRows = std::max(asked_.frameRows, rect ? static_cast<UINT>(rect->Height) : height_);
        return real_->CopyPixels(rect, stride, size, pixels);
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        return real_->GetMetadataQueryReader(reader);
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override {
        return real_->GetColorContexts(count, contexts, actual);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
        return real_->GetThumbnail(thumbnail);
    }

    // DecodeTransform, for a frame of 24bppBGR pixels.
    HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) override {
        if (width == nullptr || height == nullptr) return E_INVALIDARG;
        asked_.closestWidth = *width;
        asked_.closestHeight = *height;
        if (offer_ == Offer::kTooSmall) {
            *width = Shrunk(width_, 8);
            *height = Shrunk(height_, 8);
            return S_OK;
        }
        // The smallest of its sizes that covers the size asked.
        for (UINT shrink : {8u, 4u, 2u, 1u}) {
            if (Shrunk(width_, shrink) >= *width && Shrunk(height_, shrink) >= *height) {
                *width = Shrunk(width_, shrink);
                *height = Shrunk(height_, shrink);
                return S_OK;
            }
        }
        *width = width_;
        *height = height_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) override {
        if (format == nullptr) return E_INVALIDARG;
        return real_->GetPixelFormat(format);
    }
    HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) override {
        if (supported == nullptr) return E_INVALIDARG;
        *supported = transform == WICBitmapTransformRotate0 && offer_ != Offer::kRefuses;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height, WICPixelFormatGUID* format,
                                         WICBitmapTransformOptions transform, UINT stride, UINT size,
                                         BYTE* pixels) override {
        UINT shrink = 0;
        for (UINT s : {1u, 2u, 4u, 8u}) {
            if (Shrunk(width_, s) == width && Shrunk(height_, s) == height) shrink = s;
        }
        if (shrink == 0 || format == nullptr || !IsEqualGUID(*format, GUID_WICPixelFormat24bppBGR) ||
            transform != WICBitmapTransformRotate0 || pixels == nullptr) {
            return E_INVALIDARG;
        }
        const WICRect all{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
        const WICRect r = rect ? *rect : all;
        if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || static_cast<UINT>(r.X + r.Width) > width ||
            static_cast<UINT>(r.Y + r.Height) > height || stride < static_cast<UINT>(r.Width) * 3 ||
            static_cast<unsigned long long>(stride) * static_cast<UINT>(r.Height - 1) +
                    static_cast<UINT>(r.Width) * 3 > size) {
            return E_INVALIDARG;
        }
        asked_.smallerWidth = width;
        asked_.smallerHeight = height;
        asked_.smallerRows = std::max(asked_.smallerRows, static_cast<UINT>(r.Height));
        if (full_.empty()) {
            WICPixelFormatGUID own{};
            if (FAILED(real_->GetPixelFormat(&own)) || !IsEqualGUID(own, GUID_WICPixelFormat24bppBGR)) return E_NOTIMPL;
            full_.resize(static_cast<size_t>(width_) * height_ * 3);
            HRESULT result = real_->CopyPixels(nullptr, width_ * 3, static_cast<UINT>(full_.size()), full_.data());
            if (FAILED(result)) {
                full_.clear();
                return result;
            }
        }
        for (INT y = 0; y < r.Height; ++y) {
            for (INT x = 0; x < r.Width; ++x) {
                const UINT left = static_cast<UINT>(r.X + x) * shrink, top = static_cast<UINT>(r.Y + y) * shrink;
                const UINT right = std::min(left + shrink, width_), bottom = std::min(top + shrink, height_);
                unsigned sum[3] = {0, 0, 0};
                for (UINT sy = top; sy < bottom; ++sy) {
                    for (UINT sx = left; sx < right; ++sx) {
                        const unsigned char* p = &full_[(static_cast<size_t>(sy) * width_ + sx) * 3];
                        for (int c = 0; c < 3; ++c) sum[c] += p[c];
                    }
                }
                const unsigned count = (right - left) * (bottom - top);
                BYTE* out = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
                for (int c = 0; c < 3; ++c) out[c] = static_cast<BYTE>((sum[c] + count / 2) / count);
            }
        }
        return S_OK;
    }

private:
    static UINT Shrunk(UINT size, UINT shrink) { return (size + shrink - 1) / shrink; }

    IWICBitmapFrameDecode* real_;
    Offer offer_;
    UINT width_ = 0, height_ = 0;
    std::vector<unsigned char> full_;  // the real frame's pixels, read at the first smaller copy
    Asked asked_;
};

}  // namespace testsupport
