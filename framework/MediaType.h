// AM_MEDIA_TYPE copies and frees, and an owning wrapper for a media type held by value.
#pragma once

#include "Platform.h"

// Deep copy: the format block is copied to task memory and the format's IUnknown gets a reference.
HRESULT CopyMediaType(AM_MEDIA_TYPE& target, const AM_MEDIA_TYPE& source);
// Frees what a media type held by value owns and clears it.
void FreeMediaType(AM_MEDIA_TYPE& type);
// A task-memory copy for callers that free it with DeleteMediaType (enumerators hand these out).
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE& source);
void DeleteMediaType(AM_MEDIA_TYPE* type);

// Whether `partial` (whose GUID_NULL fields match anything) matches `full`.
bool MediaTypeMatchesPartial(const AM_MEDIA_TYPE& full, const AM_MEDIA_TYPE& partial);
bool IsPartialMediaType(const AM_MEDIA_TYPE& type);
// False for a type that claims a format block it does not carry (cbFormat > 0, pbFormat null).
bool HasConsistentFormat(const AM_MEDIA_TYPE& type);

// The VIDEOINFOHEADER of a type whose format is FORMAT_VideoInfo with a large enough block, else null.
const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& type);
VIDEOINFOHEADER* VideoInfo(AM_MEDIA_TYPE& type);

class MediaType {
public:
    MediaType();
    ~MediaType() { FreeMediaType(type_); }
    MediaType(const MediaType&) = delete;
    MediaType& operator=(const MediaType&) = delete;

    // Keeps the type it held if the copy fails.
    HRESULT Set(const AM_MEDIA_TYPE& source);
    void Swap(MediaType& other);
    void Clear() { FreeMediaType(type_); }

    const AM_MEDIA_TYPE& Get() const { return type_; }
    AM_MEDIA_TYPE& Get() { return type_; }

private:
    AM_MEDIA_TYPE type_;
};
