/*
 * Lets COM callers step through a filter's pins or a pin's media types by number. The template
 * holds an owner, a reference that keeps it alive and the next position, while the specialised
 * list functions turn a position into an item. Next fetches and advances, Skip tests and advances,
 * and Clone starts another enumerator at the same position.
 */
#include "Enumerators.h"

#include "BaseFilter.h"
#include "BasePin.h"
#include "MediaType.h"

#include <new>

template <>
const IID& PinList::Iid() {
    return IID_IEnumPins;
}

template <>
IUnknown* PinList::KeepAlive(BaseFilter* filter) {
    return filter->AsBaseFilter();
}

template <>
bool PinList::Has(BaseFilter* filter, ULONG position) {
    // A null pin ends the list just as the count does: with two pins, positions 0 and 1 pass and 2
    // fails.
    return position < static_cast<ULONG>(filter->GetPinCount()) && filter->GetPin(static_cast<int>(position)) != nullptr;
}

template <>
HRESULT PinList::Fetch(BaseFilter* filter, ULONG position, IPin** item) {
    if (!Has(filter, position)) return S_FALSE;
    BasePin* pin = filter->GetPin(static_cast<int>(position));
    // This reference belongs to whoever receives the item; Drop releases it if Next has to give
    // up.
    pin->AddRef();
    *item = pin;
    return S_OK;
}

template <>
void PinList::Drop(IPin* item) {
    item->Release();
}

template <>
const IID& MediaTypeList::Iid() {
    return IID_IEnumMediaTypes;
}

template <>
IUnknown* MediaTypeList::KeepAlive(BasePin* pin) {
    return static_cast<IPin*>(pin);
}

template <>
HRESULT MediaTypeList::Fetch(BasePin* pin, ULONG position, AM_MEDIA_TYPE** item) {
    MediaType type;
    // Any answer but S_OK, a failure included, counts as the end of the list.
    if (pin->GetMediaType(static_cast<int>(position), type.Get()) != S_OK) return S_FALSE;
    *item = CreateMediaType(type.Get());
    return *item != nullptr ? S_OK : E_OUTOFMEMORY;
}

template <>
bool MediaTypeList::Has(BasePin* pin, ULONG position) {
    MediaType type;
    return pin->GetMediaType(static_cast<int>(position), type.Get()) == S_OK;
}

template <>
void MediaTypeList::Drop(AM_MEDIA_TYPE* item) {
    DeleteMediaType(item);
}

template <class List>
Enumerator<List>::Enumerator(Owner* owner, ULONG position)
    : keepAlive_(List::KeepAlive(owner)), owner_(owner), position_(position) {}

template <class List>
HRESULT Enumerator<List>::Create(Owner* owner, ULONG position, Interface** out) {
    auto* enumerator = new (std::nothrow) Enumerator(owner, position);
    if (enumerator == nullptr) return E_OUTOFMEMORY;
    return enumerator->NonDelegatingQueryInterface(List::Iid(), reinterpret_cast<void**>(out));
}

template <class List>
HRESULT STDMETHODCALLTYPE Enumerator<List>::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == List::Iid()) return ComObject::Answer(static_cast<Interface*>(this), out);
    return ComObject::NonDelegatingQueryInterface(iid, out);
}

template <class List>
HRESULT STDMETHODCALLTYPE Enumerator<List>::Next(ULONG count, Item* items, ULONG* fetched) {
    if (items == nullptr) return E_POINTER;
    // With one item the return code tells whether it arrived; with more, the caller needs the
    // number.
    if (fetched == nullptr && count > 1) return E_INVALIDARG;
    ULONG got = 0;
    while (got < count) {
        const HRESULT hr = List::Fetch(owner_, position_, &items[got]);
        // S_FALSE is a success code, so FAILED would not catch it.
        if (hr == S_FALSE) break;
        if (FAILED(hr)) {
            // Nothing is handed out from a call that fails.
            for (ULONG i = 0; i < got; ++i) List::Drop(items[i]);
            if (fetched != nullptr) *fetched = 0;
            return hr;
        }
        ++got;
        ++position_;
    }
    if (fetched != nullptr) *fetched = got;
    // Asking for 3 with 2 left hands out 2, advances by 2 and returns S_FALSE; asking for 0 gives
    // S_OK.
    return got == count ? S_OK : S_FALSE;
}

template <class List>
HRESULT STDMETHODCALLTYPE Enumerator<List>::Skip(ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        // Stops at the end and never beyond it: skipping 5 with 2 left advances by 2.
        if (!List::Has(owner_, position_)) return S_FALSE;
        ++position_;
    }
    return S_OK;
}

template <class List>
HRESULT STDMETHODCALLTYPE Enumerator<List>::Reset() {
    position_ = 0;
    return S_OK;
}

template <class List>
HRESULT STDMETHODCALLTYPE Enumerator<List>::Clone(Interface** out) {
    if (out == nullptr) return E_POINTER;
    return Create(owner_, position_, out);
}

// The template bodies live in this file, so both enumerators must be instantiated here for the
// header's extern declarations to link.
template class Enumerator<PinList>;
template class Enumerator<MediaTypeList>;
