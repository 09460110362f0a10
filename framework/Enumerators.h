// IEnumPins over a filter's pins and IEnumMediaTypes over a pin's preferred types. Both ask their
// source afresh at every step, so they see the pins and types as they are at that moment.
#pragma once

#include "ComPtr.h"
#include "Unknown.h"

class BaseFilter;
class BasePin;

class PinEnumerator : public Implements<ComObject, IEnumPins> {
public:
    static HRESULT Create(BaseFilter* filter, ULONG position, IEnumPins** out);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override;

private:
    PinEnumerator(BaseFilter* filter, ULONG position);
    ComPtr<IBaseFilter> keepAlive_;
    BaseFilter* filter_;
    ULONG position_;
};

class MediaTypeEnumerator : public Implements<ComObject, IEnumMediaTypes> {
public:
    static HRESULT Create(BasePin* pin, ULONG position, IEnumMediaTypes** out);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override;

private:
    MediaTypeEnumerator(BasePin* pin, ULONG position);
    ComPtr<IPin> keepAlive_;
    BasePin* pin_;
    ULONG position_;
};
