// Media types, output buffers, work buffers, format changes and the frame itself.
#include "UnsharpMaskFilter.h"

#include "MediaType.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes in a row of `width` pixels of `bits` bits, padded to a multiple of four.
int64_t PaddedRowBytes(int64_t width, int64_t bits) {
    return ((bits * width + 31) & ~int64_t{31}) / 8;
}

int64_t Magnitude(LONG value) {
    return value < 0 ? -int64_t{value} : int64_t{value};
}

// Whether a frame of this size can be handled without any size or offset overflowing 32 bits.
bool FrameSizeIsWorkable(LONG width, LONG height) {
    if (width <= 0 || height == 0 || height == INT32_MIN) return false;
    const int64_t rows = Magnitude(height);
    const int64_t frameBytes = PaddedRowBytes(width, 24) * rows;
    const int64_t transposedBytes = int64_t{width} * PaddedRowBytes(rows, 24);
    return frameBytes <= INT32_MAX && transposedBytes <= INT32_MAX;
}

int64_t FrameBytes(LONG width, LONG height) {
    return PaddedRowBytes(width, 24) * Magnitude(height);
}

}  // namespace

UnsharpMaskFilter::OutputLayout UnsharpMaskFilter::PackedLayout(LONG width, LONG height) {
    return {0, PaddedRowBytes(width, 24), FrameBytes(width, height), true};
}

// The surface that `type` describes must hold exactly our picture: in its target rectangle if it
// has one, else at the start of each of its rows. Rows go top to bottom in the image, whichever
// order memory holds them.
HRESULT UnsharpMaskFilter::LayoutFor(const AM_MEDIA_TYPE& type, LONG width, LONG height, OutputLayout& layout) {
    const VIDEOINFOHEADER* format = VideoInfo(type);
    if (format == nullptr || type.subtype != MEDIASUBTYPE_RGB24) return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& header = format->bmiHeader;
    if (header.biBitCount != 24 || header.biCompression != BI_RGB) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!FrameSizeIsWorkable(header.biWidth, header.biHeight)) return VFW_E_TYPE_NOT_ACCEPTED;
    const int64_t surfaceRows = Magnitude(header.biHeight);
    const int64_t rows = Magnitude(height);
    RECT target = format->rcTarget;
    if (IsRectEmpty(&target)) {
        // No rectangle: our picture at the start of rows that may be wider (a surface's pitch).
        if (header.biWidth < width || surfaceRows != rows) return VFW_E_TYPE_NOT_ACCEPTED;
        target = {0, 0, width, static_cast<LONG>(rows)};
    } else if (target.left < 0 || target.top < 0 || target.right > header.biWidth || target.bottom > surfaceRows) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (target.right - target.left != width || target.bottom - target.top != rows) return VFW_E_TYPE_NOT_ACCEPTED;

    const int64_t stride = PaddedRowBytes(header.biWidth, 24);
    const bool sourceBottomUp = height > 0;
    const bool surfaceBottomUp = header.biHeight > 0;
    // The surface row that source row 0 lands on, and which way the following rows go.
    int64_t firstRow;
    if (sourceBottomUp == surfaceBottomUp) {
        firstRow = surfaceBottomUp ? surfaceRows - target.bottom : target.top;
    } else {
        firstRow = surfaceBottomUp ? surfaceRows - 1 - target.top : target.bottom - 1;
    }
    const bool sameOrder = sourceBottomUp == surfaceBottomUp;
    layout.firstRowOffset = firstRow * stride + int64_t{target.left} * 3;
    layout.stride = sameOrder ? stride : -stride;
    layout.bufferBytes = stride * surfaceRows;
    // Packed only if the surface is the picture: a taller one must go out whole, effect or not.
    layout.packed = sameOrder && layout.firstRowOffset == 0 && stride == PaddedRowBytes(width, 24) &&
                    surfaceRows == rows;
    return S_OK;
}

HRESULT UnsharpMaskFilter::CheckInputType(const AM_MEDIA_TYPE& type) {
    if (type.formattype != FORMAT_VideoInfo) return E_INVALIDARG;
    if (type.cbFormat < sizeof(VIDEOINFOHEADER) || type.pbFormat == nullptr) return E_INVALIDARG;
    const BITMAPINFOHEADER& header = VideoInfo(type)->bmiHeader;
    if (type.majortype != MEDIATYPE_Video || type.subtype != MEDIASUBTYPE_RGB24 || header.biBitCount != 24) {
        return E_FAIL;
    }
    // Only uncompressed rows are RGB24 frames, whatever the subtype says.
    if (header.biCompression != BI_RGB) return E_FAIL;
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
    if (in->bmiHeader.biWidth == frameWidth_.load() && in->bmiHeader.biHeight == frameHeight_.load()) {
        return E_INVALIDARG;
    }
    DynamicTransformOutputPin* pin = OutputPin();
    const ComPtr<IPin> downstream = pin != nullptr ? pin->ConnectedPeer() : nullptr;
    if (!downstream) return S_OK;
    return downstream->QueryAccept(&input) == S_OK ? S_OK : E_INVALIDARG;
}

// Reads the input's type through a copy rather than under the state lock: a streaming thread
// asks for the output type that follows a format change, and it must never take that lock.
HRESULT UnsharpMaskFilter::GetMediaType(int position, AM_MEDIA_TYPE& type) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    DynamicTransformInputPin* input = InputPin();
    if (input == nullptr) return VFW_S_NO_MORE_ITEMS;
    MediaType inputType;
    const HRESULT hr = input->CopyConnectionType(inputType);
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_S_NO_MORE_ITEMS;
    return OutputTypeFor(inputType.Get(), type);
}

HRESULT UnsharpMaskFilter::OutputTypeFor(const AM_MEDIA_TYPE& input, AM_MEDIA_TYPE& type) {
    if (VideoInfo(input) == nullptr) return E_UNEXPECTED;
    FreeMediaType(type);
    const HRESULT hr = CopyMediaType(type, input);
    if (FAILED(hr)) return hr;
    VIDEOINFOHEADER* format = VideoInfo(type);
    SetRectEmpty(&format->rcSource);
    SetRectEmpty(&format->rcTarget);
    type.bFixedSizeSamples = format->bmiHeader.biSizeImage != 0 ? TRUE : FALSE;
    // The size of what we write, whatever the upstream header claims.
    type.lSampleSize = static_cast<ULONG>(FrameBytes(format->bmiHeader.biWidth, format->bmiHeader.biHeight));
    return S_OK;
}

HRESULT UnsharpMaskFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request) {
    DynamicTransformInputPin* input = InputPin();
    if (input == nullptr) return E_UNEXPECTED;
    // A copy: the output pin may settle its allocator while a frame changes the input's type.
    MediaType inputType;
    if (input->CopyConnectionType(inputType) != S_OK) return E_UNEXPECTED;
    const VIDEOINFOHEADER* format = VideoInfo(inputType.Get());
    if (format == nullptr) return E_UNEXPECTED;
    const int64_t bytes = PaddedRowBytes(frameWidth_.load(), format->bmiHeader.biBitCount) * FrameRows();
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
        if (input == nullptr || !input->IsConnected()) return VFW_E_CANNOT_CONNECT;
        // A connection type with a target rectangle in a larger surface is written as it asks.
        if (FAILED(LayoutFor(OutputPin()->ConnectionType(), frameWidth_, frameHeight_, outputLayout_))) {
            outputLayout_ = PackedLayout(frameWidth_, frameHeight_);
        }
        return S_OK;
    }
    const VIDEOINFOHEADER* format = VideoInfo(InputPin()->ConnectionType());
    if (format == nullptr) return VFW_E_CANNOT_CONNECT;
    frameWidth_ = format->bmiHeader.biWidth;
    frameHeight_ = format->bmiHeader.biHeight;
    outputLayout_ = PackedLayout(frameWidth_, frameHeight_);
    return S_OK;
}

HRESULT UnsharpMaskFilter::BreakConnect(PIN_DIRECTION direction) {
    if (direction != PINDIR_INPUT) return S_OK;
    frameWidth_ = 0;
    frameHeight_ = 0;
    DynamicTransformOutputPin* output = OutputPin();
    const ComPtr<IPin> downstream = output != nullptr ? output->ConnectedPeer() : nullptr;
    if (downstream) {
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

HRESULT UnsharpMaskFilter::InputTypeChanged(const AM_MEDIA_TYPE& type) {
    const VIDEOINFOHEADER* format = VideoInfo(type);
    if (format == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
    const LONG width = format->bmiHeader.biWidth;
    const LONG height = format->bmiHeader.biHeight;
    // A failed start keeps the engine for the frame size it had.
    if (width != frameWidth_ || Magnitude(height) != FrameRows()) {
        if (!sharpener_.Start(width, static_cast<int32_t>(Magnitude(height)))) return E_OUTOFMEMORY;
    }
    frameWidth_ = width;
    frameHeight_ = height;
    outputLayout_ = PackedLayout(width, height);
    return S_OK;
}

HRESULT UnsharpMaskFilter::OutputTypeChanged(const AM_MEDIA_TYPE& type) {
    OutputLayout layout{};
    const HRESULT hr = LayoutFor(type, frameWidth_, frameHeight_, layout);
    if (FAILED(hr)) return hr;
    outputLayout_ = layout;
    return S_OK;
}

HRESULT UnsharpMaskFilter::Transform(IMediaSample* input, IMediaSample* output) {
    BYTE* source = nullptr;
    BYTE* destination = nullptr;
    HRESULT hr = input->GetPointer(&source);
    if (SUCCEEDED(hr)) hr = output->GetPointer(&destination);
    if (FAILED(hr)) return hr;
    if (source == nullptr || destination == nullptr) return E_POINTER;

    // Sizes as the samples state them; a negative one holds nothing.
    const int64_t inputCapacity = std::max<long>(input->GetSize(), 0);
    const int64_t inputLength = std::clamp<int64_t>(input->GetActualDataLength(), 0, inputCapacity);
    const int64_t outputCapacity = std::max<long>(output->GetSize(), 0);
    const OutputLayout layout = outputLayout_;
    const SharpenSettings::Frame frame = settings_.ForFrame();

    if (!frame.enabled && layout.packed) {
        // The effect off: exactly the bytes the sample carries, in a buffer that holds a frame.
        if (outputCapacity < layout.bufferBytes) return VFW_E_BUFFER_OVERFLOW;
        const int64_t bytes = std::min(inputLength, outputCapacity);
        std::memcpy(destination, source, static_cast<std::size_t>(bytes));
        return output->SetActualDataLength(static_cast<long>(bytes));
    }

    // Everything else reads and writes whole frames: a sample that carries less than one (a lying
    // length, a size change nobody announced) is refused, and nothing is written.
    if (inputLength < FrameBytes(frameWidth_, frameHeight_) || outputCapacity < layout.bufferBytes) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    uint8_t* first = destination + layout.firstRowOffset;
    if (frame.enabled) {
        if (!sharpener_.Started()) return VFW_E_WRONG_STATE;
        sharpener_.Sharpen(source, first, static_cast<std::ptrdiff_t>(layout.stride), frame.radius, frame.amount,
                           frame.threshold);
    } else {
        const std::size_t rowBytes = 3 * static_cast<std::size_t>(frameWidth_);
        const int64_t sourceStride = PaddedRowBytes(frameWidth_, 24);
        for (int32_t row = 0; row < FrameRows(); ++row) {
            std::memcpy(first + row * layout.stride, source + row * sourceStride, rowBytes);
        }
    }
    return output->SetActualDataLength(static_cast<long>(layout.bufferBytes));
}
