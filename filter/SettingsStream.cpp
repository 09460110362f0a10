// The settings record of a saved graph: 18 bytes after the version text.
#include "UnsharpMaskFilter.h"

#include "PersistStream.h"


namespace {
// Little-endian, in this order; the radius flag comes before the threshold flag.
constexpr ULONG kRecordBytes = 18;

void Put32(unsigned char* at, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(bits >> (8 * i));
}
void Put16(unsigned char* at, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    at[0] = static_cast<unsigned char>(bits);
    at[1] = static_cast<unsigned char>(bits >> 8);
}
int32_t Get32(const unsigned char* at) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(at[i]) << (8 * i);
    return static_cast<int32_t>(bits);
}
int16_t Get16(const unsigned char* at) {
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
}
}  // namespace

HRESULT UnsharpMaskFilter::WriteToStream(IStream* stream) {
    if (stream == nullptr) return E_POINTER;
    unsigned char record[kRecordBytes];
    Put32(record + 0, settings_.UnsharpMask());
    Put32(record + 4, settings_.Radius());
    Put32(record + 8, settings_.Threshold());
    Put16(record + 12, settings_.Enabled());
    Put16(record + 14, settings_.UseDefaultRadius());
    Put16(record + 16, settings_.UseDefaultThreshold());
    return WriteExactly(stream, record, kRecordBytes);
}

HRESULT UnsharpMaskFilter::ReadFromStream(IStream* stream) {
    if (stream == nullptr) return E_POINTER;
    unsigned char record[kRecordBytes];
    // A record cut short changes nothing.
    const HRESULT hr = ReadExactly(stream, record, kRecordBytes);
    if (FAILED(hr)) return hr;
    // Saved graphs come from outside: out-of-range integers are clamped by the setters.
    settings_.SetUnsharpMask(Get32(record + 0));
    settings_.SetRadius(Get32(record + 4));
    settings_.SetThreshold(Get32(record + 8));
    settings_.SetEnabled(Get16(record + 12));
    settings_.SetUseDefaultRadius(Get16(record + 14));
    settings_.SetUseDefaultThreshold(Get16(record + 16));
    return S_OK;
}

ULONG UnsharpMaskFilter::SizeMax() { return kRecordBytes; }
