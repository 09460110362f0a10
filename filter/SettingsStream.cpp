// The settings record of a saved graph: 18 bytes after the version text.
#include "UnsharpMaskFilter.h"

#include "PersistStream.h"


namespace {
constexpr ULONG kRecordBytes = static_cast<ULONG>(RecordBytes());

// Little-endian fields of one, two or four bytes.
void Put(unsigned char* at, std::size_t bytes, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(bits >> (8 * i));
}
int32_t Get(const unsigned char* at, std::size_t bytes) {
    uint32_t bits = 0;
    for (std::size_t i = 0; i < bytes; ++i) bits |= static_cast<uint32_t>(at[i]) << (8 * i);
    if (bytes == sizeof(AutomationBool)) return static_cast<AutomationBool>(static_cast<uint16_t>(bits));
    return static_cast<int32_t>(bits);
}
}  // namespace

HRESULT UnsharpMaskFilter::WriteToStream(IStream* stream) {
    if (stream == nullptr) return E_POINTER;
    unsigned char record[kRecordBytes];
    for (const SettingDescription& d : kSettings) Put(record + d.recordOffset, d.recordBytes, settings_.Get(d.setting));
    return WriteExactly(stream, record, kRecordBytes);
}

// Every version written so far has the same record; a later one may only add fields after it,
// so a newer stream's record starts with these fields too.
HRESULT UnsharpMaskFilter::ReadFromStream(IStream* stream, int32_t /*version*/) {
    if (stream == nullptr) return E_POINTER;
    unsigned char record[kRecordBytes];
    // A record cut short changes nothing.
    const HRESULT hr = ReadExactly(stream, record, kRecordBytes);
    if (FAILED(hr)) return hr;
    // Saved graphs come from outside: out-of-range integers are clamped by the setter.
    for (const SettingDescription& d : kSettings) settings_.Set(d.setting, Get(record + d.recordOffset, d.recordBytes));
    return S_OK;
}

ULONG UnsharpMaskFilter::SizeMax() { return kRecordBytes; }
