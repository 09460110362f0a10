// IPersistStream around an object's own record: the version text in front of it, the dirty flag
// and the size. The object supplies the record through three hooks.
#pragma once

#include "Platform.h"

#include <atomic>
#include <cstdint>

class PersistStream : public IPersistStream {
public:
    // The version text in front of the record: 12 UTF-16 code units.
    static constexpr ULONG kVersionTextBytes = 24;

    // IPersistStream (GetClassID stays with the object, which answers IPersist already).
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;

protected:
    PersistStream() = default;
    ~PersistStream() = default;

    virtual HRESULT WriteToStream(IStream* stream) = 0;
    // `version` is the one in front of the record, as the writer gave it (kRecordVersion here).
    virtual HRESULT ReadFromStream(IStream* stream, int32_t version) = 0;
    // Bytes of the record that WriteToStream writes.
    virtual ULONG SizeMax() = 0;
    // The version written in front of every record this code saves.
    static constexpr int32_t kRecordVersion = 0;

private:
    std::atomic<bool> dirty_{false};
};

// Reads exactly `size` bytes; a stream that ends first gives VFW_E_INVALID_FILE_FORMAT, a failed
// read its own failure. For records whose readers must not act on a part of them.
HRESULT ReadExactly(IStream* stream, void* buffer, ULONG size);
// Writes exactly `size` bytes; a write that takes fewer gives STG_E_MEDIUMFULL.
HRESULT WriteExactly(IStream* stream, const void* buffer, ULONG size);
