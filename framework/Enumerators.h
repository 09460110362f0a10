// IEnumPins over a filter's pins and IEnumMediaTypes over a pin's preferred types: one enumerator
// over a list that it asks afresh at every step, so it sees the items as they are at that moment.
#pragma once

#include "ComPtr.h"
#include "Unknown.h"

class BaseFilter;
class BasePin;

// What an enumerator walks: Owner is the object it keeps alive and asks, Interface the enumerator's
// interface and Item what it hands out. Fetch gives the item at a position with its own reference
// or copy (S_OK), S_FALSE past the end, or a failure; Has says whether there is one there; Drop
// undoes a Fetch. Each list defines these in Enumerators.cpp.
template <class OwnerType, class InterfaceType, class ItemType>
struct EnumeratedList {
    using Owner = OwnerType;
    using Interface = InterfaceType;
    using Item = ItemType;
    static const IID& Iid();
    static IUnknown* KeepAlive(Owner* owner);
    static HRESULT Fetch(Owner* owner, ULONG position, Item* item);
    static bool Has(Owner* owner, ULONG position);
    static void Drop(Item item);
};

using PinList = EnumeratedList<BaseFilter, IEnumPins, IPin*>;
using MediaTypeList = EnumeratedList<BasePin, IEnumMediaTypes, AM_MEDIA_TYPE*>;

template <class List>
class Enumerator : public Implements<ComObject, typename List::Interface> {
public:
    using Owner = typename List::Owner;
    using Interface = typename List::Interface;
    using Item = typename List::Item;

    static HRESULT Create(Owner* owner, ULONG position, Interface** out);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(Interface** out) override;

private:
    Enumerator(Owner* owner, ULONG position);
    ComPtr<IUnknown> keepAlive_;
    Owner* owner_;
    ULONG position_;
};

extern template class Enumerator<PinList>;
extern template class Enumerator<MediaTypeList>;

using PinEnumerator = Enumerator<PinList>;
using MediaTypeEnumerator = Enumerator<MediaTypeList>;
