// IQTZUshrpMsk: the settings, read and changed without a lock, and the connection state.
#include "UnsharpMaskFilter.h"

#include "MediaType.h"

// The test for a missing pin looks at the input pin for either query. In that case the answer is
// S_FALSE and *value is not written, so callers must check for S_OK before reading it.
HRESULT UnsharpMaskFilter::PinConnected(BasePin* pin, VARIANT_BOOL* value) {
    if (value == nullptr) return E_INVALIDARG;
    if (InputPin() == nullptr) return S_FALSE;
    *value = pin->IsConnected() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Shared by the six size and depth getters; field picks the header member to report. A missing
// pin, no connection or a format without a video header is no error: the result is S_OK with -1. A
// connected 1920 x 1080 RGB24 pin with a bottom-up image gives 1920, 1080 and 24.
HRESULT UnsharpMaskFilter::PinFormat(BasePin* pin, LONG* value, LONG (*field)(const BITMAPINFOHEADER&)) {
    if (value == nullptr) return E_INVALIDARG;
    *value = -1;
    if (pin == nullptr) return S_OK;
    // A copy taken under the pin's type lock: the graph may disconnect meanwhile, and a sample
    // may change the format.
    MediaType type;
    // Compared with S_OK rather than tested with FAILED, so that a success code such as S_FALSE
    // also leaves the -1 in place.
    if (pin->CopyConnectionType(type) != S_OK) return S_OK;
    if (const VIDEOINFOHEADER* format = VideoInfo(type.Get())) *value = field(format->bmiHeader);
    return S_OK;
}

namespace {
LONG Width(const BITMAPINFOHEADER& header) { return header.biWidth; }
// The sign is passed on: in a BITMAPINFOHEADER a negative height marks a top-down RGB image.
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
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_OutWidth(LONG* value) { return PinFormat(OutputPin(), value, Width); }
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_OutHeight(LONG* value) { return PinFormat(OutputPin(), value, Height); }
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_InBits(LONG* value) { return PinFormat(InputPin(), value, Bits); }
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_OutBits(LONG* value) { return PinFormat(OutputPin(), value, Bits); }

namespace {
// The argument is evaluated before the call, so the setting is read even when out is null. T
// follows the property's type, LONG or VARIANT_BOOL, and the stored value is cast to it.
template <class T, class U>
HRESULT Get(T* out, U value) {
    if (out == nullptr) return E_INVALIDARG;
    *out = static_cast<T>(value);
    return S_OK;
}
}  // namespace

HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_Enabled(VARIANT_BOOL* value) { return Get(value, settings_.Get(Setting::Enabled)); }
// Like the other setters here, this reports S_OK whatever value comes in; a caller who needs to
// know what was stored has to read the property back. Two setter calls are two separate stores,
// with nothing here to make them take effect together.
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::put_Enabled(VARIANT_BOOL value) {
    settings_.Set(Setting::Enabled, value);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_Threshold(LONG* value) { return Get(value, settings_.Get(Setting::Threshold)); }
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::put_Threshold(LONG value) {
    settings_.Set(Setting::Threshold, value);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_Radius(LONG* value) { return Get(value, settings_.Get(Setting::Radius)); }
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::put_Radius(LONG value) {
    settings_.Set(Setting::Radius, value);
    return S_OK;
}
// The property called UnsharpMask is the Amount setting.
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_UnsharpMask(LONG* value) { return Get(value, settings_.Get(Setting::Amount)); }
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::put_UnsharpMask(LONG value) {
    settings_.Set(Setting::Amount, value);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_UseDefaultThreshold(VARIANT_BOOL* value) {
    return Get(value, settings_.Get(Setting::UseDefaultThreshold));
}
// Stores the flag alone; the Threshold setting is not written here.
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::put_UseDefaultThreshold(VARIANT_BOOL value) {
    settings_.Set(Setting::UseDefaultThreshold, value);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::get_UseDefaultRadius(VARIANT_BOOL* value) {
    return Get(value, settings_.Get(Setting::UseDefaultRadius));
}
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::put_UseDefaultRadius(VARIANT_BOOL value) {
    settings_.Set(Setting::UseDefaultRadius, value);
    return S_OK;
}
