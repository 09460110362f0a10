/*
 * Turns one 24-bit frame into a PNG: the rows are first copied into top-down order, then handed to
 * a WIC encoder that writes to the named file. The first failing step returns its HRESULT. COM
 * must already be initialized on the calling thread.
 */
#include "PngFile.h"

#include "ComPtr.h"

#include <wincodec.h>

#include <cstring>

HRESULT WritePng(const std::wstring& path, const std::vector<uint8_t>& frame, int width, int height) {
    const int rows = height < 0 ? -height : height;
    // Rounds a row up to a multiple of 4 bytes: width 5 needs 15 bytes, and (15 + 3) with the low
    // two bits cleared is 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
    if (frame.size() < stride * static_cast<std::size_t>(rows)) return E_INVALIDARG;
    std::vector<uint8_t> topDown(stride * static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y) {
        // With 4 bottom-up rows, y = 0 takes row 3 and y = 3 takes row 0.
        const int from = height > 0 ? rows - 1 - y : y;
        std::memcpy(&topDown[static_cast<std::size_t>(y) * stride], &frame[static_cast<std::size_t>(from) * stride],
                    stride);
    }

    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  factory.PutVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IWICStream> stream;
    if (FAILED(hr = factory->CreateStream(stream.Put()))) return hr;
    if (FAILED(hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE))) return hr;
    ComPtr<IWICBitmapEncoder> encoder;
    if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put()))) return hr;
    if (FAILED(hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache))) return hr;
    ComPtr<IWICBitmapFrameEncode> picture;
    if (FAILED(hr = encoder->CreateNewFrame(picture.Put(), nullptr))) return hr;
    if (FAILED(hr = picture->Initialize(nullptr))) return hr;
    if (FAILED(hr = picture->SetSize(static_cast<UINT>(width), static_cast<UINT>(rows)))) return hr;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(hr = picture->SetPixelFormat(&format))) return hr;
    // SetPixelFormat may put another format in its argument, and the encoder would then misread
    // these BGR bytes.
    if (format != GUID_WICPixelFormat24bppBGR) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (FAILED(hr = picture->WritePixels(static_cast<UINT>(rows), static_cast<UINT>(stride),
                                         static_cast<UINT>(topDown.size()), topDown.data()))) {
        return hr;
    }
    if (FAILED(hr = picture->Commit())) return hr;
    // The frame has to be committed before its encoder.
    return encoder->Commit();
}
