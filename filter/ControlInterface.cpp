// IQTZUshrpMsk: the connection state (the settings' accessors are in the class).
#include "UnsharpMaskFilter.h"

#include "MediaType.h"

// Serves both connection getters. While there is no input pin it returns S_FALSE and leaves *value
// unwritten; SUCCEEDED accepts that code, so a caller must test for S_OK before reading the value.
HRESULT UnsharpMaskFilter::PinConnected(BasePin* pin, VARIANT_BOOL* value) {
    if (value == nullptr) return E_INVALIDARG;
    if (InputPin() == nullptr) return S_FALSE;
    *value = pin->IsConnected() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// The six format getters differ only in the pin and field they pass. -1 is stored first, so a
// missing pin, a type that cannot be copied or one without a video header all give S_OK with -1.
HRESULT UnsharpMaskFilter::PinFormat(BasePin* pin, LONG* value, LONG (*field)(const BITMAPINFOHEADER&)) {
    if (value == nullptr) return E_INVALIDARG;
    *value = -1;
    if (pin == nullptr) return S_OK;
    // A copy taken under the pin's type lock: the graph may disconnect meanwhile, and a sample
    // may change the format.
    MediaType type;
    if (pin->CopyConnectionType(type) != S_OK) return S_OK;
    if (const VIDEOINFOHEADER* format = VideoInfo(type.Get())) *value = field(format->bmiHeader);
    return S_OK;
}

namespace {
LONG Width(const BITMAPINFOHEADER& header) { return header.biWidth; }
// The sign is kept: a top-down frame of 1080 rows reads as -1080, so a negative height alone does
// not mean "no format".
LONG Height(const BITMAPINFOHEADER& header) { return header.biHeight; }
LONG Bits(const BITMAPINFOHEADER& header) { return static_cast<LONG>(header.biBitCount); }
}  // namespace

HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_IsZOLTInputPinConnected(VARIANT_BOOL* value) {
    return PinConnected(InputPin(), value);
}
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_IsZOLTOutputPinConnected(VARIANT_BOOL* value) {
    return PinConnected(OutputPin(), value);
}
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_InWidth(LONG* value) { return PinFormat(InputPin(), value, Width); }
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_InHeight(LONG* value) { return PinFormat(InputPin(), value, Height); }
// This is the width of the surface, which may exceed the picture's: LayoutFor accepts wider rows.
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_OutWidth(LONG* value) { return PinFormat(OutputPin(), value, Width); }
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_OutHeight(LONG* value) { return PinFormat(OutputPin(), value, Height); }
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_InBits(LONG* value) { return PinFormat(InputPin(), value, Bits); }
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_OutBits(LONG* value) { return PinFormat(OutputPin(), value, Bits); }
