/*
 * Lets callers outside the filter walk its pins and a pin's media types through the COM enumerator
 * interfaces. Each enumerator holds little more than a position and asks the filter or the pin
 * again at every step, so nothing is cached between calls. Next and Skip move that position, Reset
 * returns it to zero, and Clone starts a second enumerator at the same place.
 */
#include "Enumerators.h"

#include "BaseFilter.h"
#include "BasePin.h"
#include "MediaType.h"

#include <new>

// The counted interface pointer keeps the filter alive as long as the enumerator, which is what
// lets filter_ stay a plain pointer.
PinEnumerator::PinEnumerator(BaseFilter* filter, ULONG position)
    : keepAlive_(filter->AsBaseFilter()), filter_(filter), position_(position) {}

HRESULT PinEnumerator::Create(BaseFilter* filter, ULONG position, IEnumPins** out) {
    auto* enumerator = new (std::nothrow) PinEnumerator(filter, position);
    if (enumerator == nullptr) return E_OUTOFMEMORY;
    return enumerator->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(out));
}

HRESULT STDMETHODCALLTYPE PinEnumerator::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IEnumPins) return Answer(static_cast<IEnumPins*>(this), out);
    return ComObject::NonDelegatingQueryInterface(iid, out);
}

// Fills the array until the request is met or the pins run out. With two pins, position 1 and a
// count of 3, it hands out one pin, moves to position 2 and returns S_FALSE.
HRESULT STDMETHODCALLTYPE PinEnumerator::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (pins == nullptr) return E_POINTER;
    // Without fetched, a caller that asked for several could not tell how many entries are valid.
    if (fetched == nullptr && count > 1) return E_INVALIDARG;
    ULONG got = 0;
    while (got < count && position_ < static_cast<ULONG>(filter_->GetPinCount())) {
        BasePin* pin = filter_->GetPin(static_cast<int>(position_));
        if (pin == nullptr) break;
        pins[got] = pin;
        // The caller owns a reference to each pin it gets and has to release it.
        pin->AddRef();
        ++got;
        ++position_;
    }
    if (fetched != nullptr) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE PinEnumerator::Skip(ULONG count) {
    const auto total = static_cast<ULONG>(filter_->GetPinCount());
    if (position_ + count > total) {
        // A skip past the end stops at the end: with two pins, position 1 and a count of 3, the
        // position becomes 2.
        position_ = total;
        return S_FALSE;
    }
    position_ += count;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PinEnumerator::Reset() {
    position_ = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PinEnumerator::Clone(IEnumPins** out) {
    if (out == nullptr) return E_POINTER;
    return Create(filter_, position_, out);
}

MediaTypeEnumerator::MediaTypeEnumerator(BasePin* pin, ULONG position)
    : keepAlive_(static_cast<IPin*>(pin)), pin_(pin), position_(position) {}

HRESULT MediaTypeEnumerator::Create(BasePin* pin, ULONG position, IEnumMediaTypes** out) {
    auto* enumerator = new (std::nothrow) MediaTypeEnumerator(pin, position);
    if (enumerator == nullptr) return E_OUTOFMEMORY;
    return enumerator->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(out));
}

HRESULT STDMETHODCALLTYPE MediaTypeEnumerator::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IEnumMediaTypes) return Answer(static_cast<IEnumMediaTypes*>(this), out);
    return ComObject::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE MediaTypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (types == nullptr) return E_POINTER;
    if (fetched == nullptr && count > 1) return E_INVALIDARG;
    ULONG got = 0;
    while (got < count) {
        MediaType type;
        if (pin_->GetMediaType(static_cast<int>(position_), type.Get()) != S_OK) break;
        AM_MEDIA_TYPE* copy = CreateMediaType(type.Get());
        if (copy == nullptr) {
            // A failed call hands out nothing, so the copies made earlier in this call are freed
            // here; the caller is told of zero entries and would never free them.
            for (ULONG i = 0; i < got; ++i) DeleteMediaType(types[i]);
            if (fetched != nullptr) *fetched = 0;
            return E_OUTOFMEMORY;
        }
        types[got++] = copy;
        ++position_;
    }
    if (fetched != nullptr) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

// GetMediaType is the only way used here to learn where the list ends, so each type is fetched and
// dropped in turn. When the list ends early, the position stays at the end.
HRESULT STDMETHODCALLTYPE MediaTypeEnumerator::Skip(ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        MediaType type;
        if (pin_->GetMediaType(static_cast<int>(position_), type.Get()) != S_OK) return S_FALSE;
        ++position_;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MediaTypeEnumerator::Reset() {
    position_ = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MediaTypeEnumerator::Clone(IEnumMediaTypes** out) {
    if (out == nullptr) return E_POINTER;
    return Create(pin_, position_, out);
}
