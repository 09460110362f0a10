#include "PersistStream.h"

#include <cstdio>

HRESULT ReadExactly(IStream* stream, void* buffer, ULONG size) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(buffer, size, &read);
    if (FAILED(hr)) return hr;
    return read == size ? S_OK : VFW_E_INVALID_FILE_FORMAT;
}

HRESULT WriteExactly(IStream* stream, const void* buffer, ULONG size) {
    ULONG written = 0;
    const HRESULT hr = stream->Write(buffer, size, &written);
    if (FAILED(hr)) return hr;
    return written == size ? S_OK : STG_E_MEDIUMFULL;
}

namespace {
bool IsTerminator(wchar_t unit) {
    return unit == L'\0' || unit == L'\t' || unit == L'\n' || unit == L'\r' || unit == L' ';
}

// The version text: an optional minus, decimal digits, one terminator, in at most the code units
// that Save writes. Read a code unit at a time, since shorter texts are valid too; a stream that
// ends inside it, or a text longer than any saved one, is malformed.
HRESULT ReadVersion(IStream* stream, int32_t& version) {
    constexpr int kMaxUnits = PersistStream::kVersionTextBytes / sizeof(wchar_t);
    bool negative = false;
    bool first = true;
    bool terminated = false;
    int64_t magnitude = 0;
    for (int read = 0; read < kMaxUnits && !terminated; ++read) {
        wchar_t unit = 0;
        const HRESULT hr = ReadExactly(stream, &unit, sizeof unit);
        if (FAILED(hr)) return hr;
        if (first && unit == L'-') {
            negative = true;
        } else if (unit >= L'0' && unit <= L'9') {
            // Saturates: the number is kept, not trusted.
            if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (unit - L'0');
        } else if (IsTerminator(unit)) {
            terminated = true;
        } else {
            return VFW_E_INVALID_FILE_FORMAT;
        }
        first = false;
    }
    if (!terminated) return VFW_E_INVALID_FILE_FORMAT;
    const int64_t value = negative ? -magnitude : magnitude;
    version = static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
    return S_OK;
}
}  // namespace

HRESULT STDMETHODCALLTYPE PersistStream::IsDirty() {
    return dirty_.load() ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE PersistStream::Load(IStream* stream) {
    if (stream == nullptr) return E_POINTER;
    int32_t version = 0;
    const HRESULT hr = ReadVersion(stream, version);
    if (FAILED(hr)) return hr;
    return ReadFromStream(stream, version);
}

HRESULT STDMETHODCALLTYPE PersistStream::Save(IStream* stream, BOOL clearDirty) {
    if (stream == nullptr) return E_POINTER;
    // Eleven characters, zeros on the left, a minus sign first and counted; then one space.
    char narrow[kVersionTextBytes / 2 + 1];
    std::snprintf(narrow, sizeof narrow, "%011ld ", static_cast<long>(kRecordVersion));
    wchar_t text[kVersionTextBytes / 2];
    for (size_t i = 0; i < kVersionTextBytes / 2; ++i) text[i] = static_cast<wchar_t>(narrow[i]);
    HRESULT hr = WriteExactly(stream, text, kVersionTextBytes);
    if (FAILED(hr)) return hr;
    hr = WriteToStream(stream);
    if (FAILED(hr)) return hr;
    dirty_.store(clearDirty == FALSE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PersistStream::GetSizeMax(ULARGE_INTEGER* size) {
    if (size == nullptr) return E_POINTER;
    size->QuadPart = static_cast<ULONGLONG>(SizeMax()) + kVersionTextBytes;
    return S_OK;
}
