// Media types, output buffers, work buffers and the frame itself.
#include "UnsharpMaskFilter.h"

#include "MediaType.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes in a row of `width` pixels of `bits` bits, padded to a multiple of four.
int64_t PaddedRowBytes(int64_t width, int64_t bits) {
    return ((bits * width + 31) & ~int64_t{31}) / 8;
}

// Whether a frame of this size can be handled without any size or offset overflowing 32 bits.
bool FrameSizeIsWorkable(LONG width, LONG height) {
    if (width <= 0 || height == 0 || height == INT32_MIN) return false;
    const int64_t rows = height < 0 ? -int64_t{height} : int64_t{height};
    const int64_t frameBytes = PaddedRowBytes(width, 24) * rows;
    const int64_t transposedBytes = int64_t{width} * PaddedRowBytes(rows, 24);
    return frameBytes <= INT32_MAX && transposedBytes <= INT32_MAX;
}

}  // namespace

HRESULT UnsharpMaskFilter::CheckInputType(const AM_MEDIA_TYPE& type) {
    if (type.formattype != FORMAT_VideoInfo) return E_INVALIDARG;
    if (type.cbFormat < sizeof(VIDEOINFOHEADER) || type.pbFormat == nullptr) return E_INVALIDARG;
    const BITMAPINFOHEADER& header = VideoInfo(type)->bmiHeader;
    if (type.majortype != MEDIATYPE_Video || type.subtype != MEDIASUBTYPE_RGB24 || header.biBitCount != 24) {
        return E_FAIL;
    }
    // A frame we could not address safely is refused rather than half processed.
    if (!FrameSizeIsWorkable(header.biWidth, header.biHeight)) return E_INVALIDARG;
    return S_OK;
}

HRESULT UnsharpMaskFilter::CheckTransform(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) {
    const HRESULT hr = CheckInputType(input);
    if (FAILED(hr)) return hr;
    if (output.formattype != FORMAT_VideoInfo) return E_INVALIDARG;
    if (output.subtype != MEDIASUBTYPE_RGB24) return E_FAIL;
    const VIDEOINFOHEADER* in = VideoInfo(input);
    const VIDEOINFOHEADER* out = VideoInfo(output);
    if (in == nullptr || out == nullptr) return E_INVALIDARG;
    if (std::memcmp(&in->bmiHeader, &out->bmiHeader, sizeof(BITMAPINFOHEADER)) == 0) return S_OK;
    if (in->bmiHeader.biWidth == frameWidth_ && in->bmiHeader.biHeight == frameHeight_) return E_INVALIDARG;
    DynamicTransformOutputPin* pin = OutputPin();
    if (pin == nullptr || !pin->IsConnected()) return S_OK;
    return pin->Peer()->QueryAccept(&input) == S_OK ? S_OK : E_INVALIDARG;
}

HRESULT UnsharpMaskFilter::GetMediaType(int position, AM_MEDIA_TYPE& type) {
    ScopedLock lock(StateLock());
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    DynamicTransformInputPin* input = InputPin();
    if (input == nullptr || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    FreeMediaType(type);
    const HRESULT hr = CopyMediaType(type, input->ConnectionType());
    if (FAILED(hr)) return hr;
    VIDEOINFOHEADER* format = VideoInfo(type);
    if (format == nullptr) return E_UNEXPECTED;
    SetRectEmpty(&format->rcSource);
    SetRectEmpty(&format->rcTarget);
    if (format->bmiHeader.biSizeImage != 0) {
        type.bFixedSizeSamples = TRUE;
        type.lSampleSize = format->bmiHeader.biSizeImage;
    } else {
        type.bFixedSizeSamples = FALSE;
    }
    return S_OK;
}

HRESULT UnsharpMaskFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request) {
    DynamicTransformInputPin* input = InputPin();
    if (input == nullptr || !input->IsConnected()) return E_UNEXPECTED;
    const VIDEOINFOHEADER* format = VideoInfo(input->ConnectionType());
    if (format == nullptr) return E_UNEXPECTED;
    const int64_t bytes = PaddedRowBytes(frameWidth_, format->bmiHeader.biBitCount) * FrameRows();
    request.cBuffers = 1;
    request.cbBuffer = static_cast<long>(bytes);
    ALLOCATOR_PROPERTIES granted{};
    const HRESULT hr = allocator->SetProperties(&request, &granted);
    if (FAILED(hr)) return hr;
    if (granted.cBuffers < request.cBuffers || granted.cbBuffer < request.cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT UnsharpMaskFilter::CompleteConnect(PIN_DIRECTION direction, IPin*) {
    if (direction == PINDIR_OUTPUT) {
        DynamicTransformInputPin* input = InputPin();
        return input != nullptr && input->IsConnected() ? S_OK : VFW_E_CANNOT_CONNECT;
    }
    const VIDEOINFOHEADER* format = VideoInfo(InputPin()->ConnectionType());
    if (format == nullptr) return VFW_E_CANNOT_CONNECT;
    frameWidth_ = format->bmiHeader.biWidth;
    frameHeight_ = format->bmiHeader.biHeight;
    return S_OK;
}

HRESULT UnsharpMaskFilter::BreakConnect(PIN_DIRECTION direction) {
    if (direction != PINDIR_INPUT) return S_OK;
    frameWidth_ = 0;
    frameHeight_ = 0;
    DynamicTransformOutputPin* output = OutputPin();
    if (output != nullptr && output->IsConnected()) {
        ComPtr<IPin> downstream(output->Peer());
        output->Disconnect();
        downstream->Disconnect();
    }
    return S_OK;
}

HRESULT UnsharpMaskFilter::StartStreaming() {
    // The engine must never run without its buffers: no buffers, no streaming.
    return sharpener_.Start(frameWidth_, FrameRows()) ? S_OK : E_OUTOFMEMORY;
}

HRESULT UnsharpMaskFilter::StopStreaming() {
    sharpener_.Stop();
    return S_OK;
}

void UnsharpMaskFilter::SharpenInto(const uint8_t* source, uint8_t* destination,
                                    const SharpenSettings::Frame& frame) {
    sharpener_.Sharpen(source, destination, frame.radius, frame.amount, frame.threshold);
}

HRESULT UnsharpMaskFilter::Transform(IMediaSample* input, IMediaSample* output) {
    BYTE* source = nullptr;
    BYTE* destination = nullptr;
    HRESULT hr = input->GetPointer(&source);
    if (SUCCEEDED(hr)) hr = output->GetPointer(&destination);
    if (FAILED(hr)) return hr;

    const SharpenSettings::Frame frame = settings_.ForFrame();
    if (frame.enabled) {
        // A sample smaller than the connected frame (a size change, a misbehaving upstream) is
        // refused: the engine reads and writes whole frames.
        const int64_t frameBytes = PaddedRowBytes(frameWidth_, 24) * FrameRows();
        if (input->GetSize() < frameBytes || output->GetSize() < frameBytes) return VFW_E_BUFFER_OVERFLOW;
        if (!sharpener_.Started()) return VFW_E_WRONG_STATE;
        SharpenInto(source, destination, frame);
        return S_OK;
    }
    const long length = std::clamp<long>(input->GetActualDataLength(), 0, input->GetSize());
    std::memcpy(destination, source, static_cast<std::size_t>(std::min<long>(length, output->GetSize())));
    return S_OK;
}
