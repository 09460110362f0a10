// The settings record of a saved graph, after the version text: the fields of its version.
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

// A later version only adds fields after the ones it had, so a newer stream's record starts with
// all of ours, and an older one's holds the fields of its version; the rest keep their values.
HRESULT UnsharpMaskFilter::ReadFromStream(IStream* stream, int32_t version) {
    if (stream == nullptr) return E_POINTER;
    const int32_t known = version < 0 ? 0 : version > RecordVersion() ? RecordVersion() : version;
    const auto bytes = static_cast<ULONG>(RecordBytes(known));
    unsigned char record[kRecordBytes];
    // A record cut short changes nothing.
    const HRESULT hr = ReadExactly(stream, record, bytes);
    if (FAILED(hr)) return hr;
    // Saved graphs come from outside: out-of-range integers are clamped by the setter.
    for (const SettingDescription& d : kSettings) {
        if (d.sinceVersion <= known) settings_.Set(d.setting, Get(record + d.recordOffset, d.recordBytes));
    }
    return S_OK;
}

ULONG UnsharpMaskFilter::SizeMax() { return kRecordBytes; }
