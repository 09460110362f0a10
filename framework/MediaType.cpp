/*
 * Manages who owns the format block and the IUnknown inside a media type. CopyMediaType makes an
 * independent copy and FreeMediaType undoes it; CreateMediaType and DeleteMediaType add a
 * task-memory structure around them, and the MediaType class does the same for a value. The other
 * functions only compare or inspect types.
 */
#include "MediaType.h"

#include <cstring>

HRESULT CopyMediaType(AM_MEDIA_TYPE& target, const AM_MEDIA_TYPE& source) {
    target = source;
    // The assignment copied the source's pointer, which the target must not keep. A source with a
    // size but a null block ends up with size 0.
    target.pbFormat = nullptr;
    target.cbFormat = 0;
    if (source.cbFormat != 0 && source.pbFormat != nullptr) {
        target.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
        if (target.pbFormat == nullptr) {
            // No reference was taken yet, so leaving the pointer would let a later free release
            // the source's.
            target.pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target.pbFormat, source.pbFormat, source.cbFormat);
        target.cbFormat = source.cbFormat;
    }
    if (target.pUnk != nullptr) target.pUnk->AddRef();
    return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
    if (type.pUnk != nullptr) type.pUnk->Release();
    // Zeroing makes a second free harmless, as when the destructor runs after Clear.
    std::memset(&type, 0, sizeof type);
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE& source) {
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (type == nullptr) return nullptr;
    if (FAILED(CopyMediaType(*type, source))) {
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

bool HasConsistentFormat(const AM_MEDIA_TYPE& type) {
    return type.cbFormat == 0 || type.pbFormat != nullptr;
}

bool IsPartialMediaType(const AM_MEDIA_TYPE& type) {
    return type.majortype == GUID_NULL || type.subtype == GUID_NULL || type.formattype == GUID_NULL;
}

bool MediaTypeMatchesPartial(const AM_MEDIA_TYPE& full, const AM_MEDIA_TYPE& partial) {
    if (partial.majortype != GUID_NULL && partial.majortype != full.majortype) return false;
    if (partial.subtype != GUID_NULL && partial.subtype != full.subtype) return false;
    if (partial.formattype != GUID_NULL) {
        if (partial.formattype != full.formattype) return false;
        // A partial type that names a format but has no block matches any block; otherwise size
        // and bytes must be equal.
        if (partial.cbFormat != 0) {
            if (partial.cbFormat != full.cbFormat) return false;
            if (partial.pbFormat == nullptr || full.pbFormat == nullptr) return false;
            if (std::memcmp(partial.pbFormat, full.pbFormat, full.cbFormat) != 0) return false;
        }
    }
    return true;
}

const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& type) {
    // The size check covers the fixed header only; data behind it needs its own check against
    // cbFormat.
    if (type.formattype != FORMAT_VideoInfo || type.pbFormat == nullptr ||
        type.cbFormat < sizeof(VIDEOINFOHEADER)) {
        return nullptr;
    }
    return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

VIDEOINFOHEADER* VideoInfo(AM_MEDIA_TYPE& type) {
    return const_cast<VIDEOINFOHEADER*>(VideoInfo(static_cast<const AM_MEDIA_TYPE&>(type)));
}

MediaType::MediaType() {
    // A zeroed type owns nothing, so Set and the destructor can free it at any time.
    std::memset(&type_, 0, sizeof type_);
}

HRESULT MediaType::Set(const AM_MEDIA_TYPE& source) {
    AM_MEDIA_TYPE copy;
    // Copying before freeing also allows `source` to be the type held here.
    const HRESULT hr = CopyMediaType(copy, source);
    if (FAILED(hr)) return hr;
    FreeMediaType(type_);
    type_ = copy;
    return S_OK;
}

void MediaType::Swap(MediaType& other) {
    // Ownership moves with the plain pointers, so nothing is allocated or counted and the swap
    // cannot fail.
    const AM_MEDIA_TYPE held = type_;
    type_ = other.type_;
    other.type_ = held;
}
