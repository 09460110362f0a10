#include "BasePin.h"

#include "Enumerators.h"

// The owner is kept without a reference: the pin's count is the filter's own, so counting here
// would keep the filter alive forever.
BasePinCore::BasePinCore(IUnknown* filterOwner) : filterOwner_(filterOwner) {
    ModuleLifetime::ObjectCreated();
}

BasePinCore::~BasePinCore() {
    ModuleLifetime::ObjectDestroyed();
}

BasePin::BasePin(BaseFilter& filter, const wchar_t* name, PIN_DIRECTION direction, const wchar_t* alias)
    : PinImplements(filter.Owner()),
      filter_(filter),
      lock_(filter.StateLock()),
      name_(name),
      alias_(alias != nullptr ? alias : L""),
      direction_(direction) {}

BasePin::~BasePin() = default;

HRESULT STDMETHODCALLTYPE BasePin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Both interface bases carry an IUnknown, and COM identity needs the same pointer each time,
    // so the IPin one is always given.
    if (iid == IID_IUnknown || iid == IID_IPin) {
        *out = static_cast<IPin*>(this);
    } else if (iid == IID_IQualityControl) {
        *out = static_cast<IQualityControl*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT BasePin::SetMediaType(const AM_MEDIA_TYPE& type) {
    ScopedLock lock(typeLock_);
    return type_.Set(type);
}

HRESULT BasePin::CopyConnectionType(MediaType& copy) const {
    ScopedLock lock(typeLock_);
    if (!connected_) {
        copy.Clear();
        // S_FALSE is a success code, so callers must compare with S_OK to know that they have a
        // type.
        return S_FALSE;
    }
    return copy.Set(type_.Get());
}

HRESULT BasePin::ReplaceConnectionType(const AM_MEDIA_TYPE& type) {
    MediaType copy;
    const HRESULT hr = copy.Set(type);
    if (FAILED(hr)) return hr;
    return TakeConnectionType(copy);
}

HRESULT BasePin::TakeConnectionType(MediaType& type) {
    ScopedLock lock(typeLock_);
    if (!connected_) return VFW_E_NOT_CONNECTED;
    type_.Swap(type);
    return S_OK;
}

bool BasePin::IsConnected() const {
    ScopedLock lock(typeLock_);
    return static_cast<bool>(connected_);
}

ComPtr<IPin> BasePin::ConnectedPeer() const {
    ScopedLock lock(typeLock_);
    return connected_;
}

bool BasePin::AnswersTo(const wchar_t* id) const {
    if (id == nullptr) return false;
    // Without the empty test, a pin that has no alias would answer to an empty identifier.
    return (!alias_.empty() && alias_ == id) || name_ == id;
}

bool BasePin::ConnectionMayChange() {
    return filter_.IsStopped() || MayReconnectNow();
}

void BasePin::SetConnection(IPin* peer) {
    ScopedLock lock(typeLock_);
    connected_ = ComPtr<IPin>(peer);
}

void BasePin::ClearConnection() {
    // Peer and type go under one hold of the lock, so CopyConnectionType never finds a connected
    // pin whose type was just cleared.
    ScopedLock lock(typeLock_);
    connected_ = nullptr;
    type_.Clear();
}

// A pin that does not override this offers no types of its own.
HRESULT BasePin::GetMediaType(int, AM_MEDIA_TYPE&) {
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT BasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION other;
    const HRESULT hr = pin->QueryDirection(&other);
    if (FAILED(hr)) return hr;
    return other == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT BasePin::CompleteConnect(IPin*) {
    return S_OK;
}

HRESULT BasePin::BreakConnect() {
    return S_OK;
}

HRESULT BasePin::Active() {
    return S_OK;
}

HRESULT BasePin::Inactive() {
    return S_OK;
}

HRESULT BasePin::Run(REFERENCE_TIME) {
    return S_OK;
}

HRESULT BasePin::AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE& type) {
    HRESULT hr = CheckMediaType(type);
    // Anything but S_OK is a refusal. S_FALSE would pass the callers' FAILED tests, so it becomes
    // VFW_E_TYPE_NOT_ACCEPTED.
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;

    // Peer and type are stored before the peer is called, since it may query this pin from inside
    // ReceiveConnection.
    SetConnection(receivePin);
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(this, &type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) return S_OK;
            // The peer already regards itself as connected here, so it must be told to undo that
            // before our side is cleared.
            receivePin->Disconnect();
        }
    }
    // BreakConnect is not called here; Connect calls it once, after the last candidate has failed.
    ClearConnection();
    return hr;
}

// Tries the source's types in order until one connects. Otherwise the result is the last attempt's
// error, or VFW_E_NO_ACCEPTABLE_TYPES if no type matched the partial one.
HRESULT BasePin::TryTypesOf(IPin* source, IPin* receivePin, const AM_MEDIA_TYPE* partial) {
    ComPtr<IEnumMediaTypes> types;
    HRESULT hr = source->EnumMediaTypes(types.Put());
    if (FAILED(hr)) return hr;
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &type, &fetched) != S_OK || fetched != 1) break;
        if (partial == nullptr || MediaTypeMatchesPartial(*type, *partial)) {
            hr = AttemptConnection(receivePin, *type);
            if (SUCCEEDED(hr)) {
                // The enumerator's type belongs to us, so it is freed on success as well as after
                // a failure or a mismatch.
                DeleteMediaType(type);
                return S_OK;
            }
            last = hr;
        }
        DeleteMediaType(type);
    }
    return last;
}

HRESULT STDMETHODCALLTYPE BasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (receivePin == nullptr) return E_POINTER;
    // A type that names a format block it does not carry cannot be compared or copied.
    if (type != nullptr && !HasConsistentFormat(*type)) return E_INVALIDARG;
    ScopedLock lock(lock_);
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (!ConnectionMayChange()) return VFW_E_NOT_STOPPED;

    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        // Undoes whatever a derived CheckConnect may have acquired. BreakConnect must therefore
        // cope with a connection that was never completed.
        BreakConnect();
        return hr;
    }
    // A complete type is the caller's only choice: it is tried alone and its own error is
    // returned. A null or partial type leads to the search below, whose separate errors end up as
    // VFW_E_NO_ACCEPTABLE_TYPES.
    if (type != nullptr && !IsPartialMediaType(*type)) {
        hr = AttemptConnection(receivePin, *type);
    } else {
        // The receiving pin's preferences first, then ours.
        hr = TryTypesOf(receivePin, receivePin, type);
        if (FAILED(hr)) hr = TryTypesOf(this, receivePin, type);
        if (FAILED(hr)) hr = VFW_E_NO_ACCEPTABLE_TYPES;
    }
    if (FAILED(hr)) BreakConnect();
    return hr;
}

// The receiving half of AttemptConnection. It makes the same checks itself, as the connector may
// be any implementation of IPin, and it never proposes another type: the connector does that by
// calling again.
HRESULT STDMETHODCALLTYPE BasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (connector == nullptr || type == nullptr) return E_POINTER;
    if (!HasConsistentFormat(*type)) return E_INVALIDARG;
    ScopedLock lock(lock_);
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (!ConnectionMayChange()) return VFW_E_NOT_STOPPED;

    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    if (CheckMediaType(*type) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    SetConnection(connector);
    hr = SetMediaType(*type);
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        // The connection is cleared first, so on this path BreakConnect finds no peer and no type,
        // unlike in Disconnect.
        ClearConnection();
        BreakConnect();
        return hr;
    }
    return S_OK;
}

// Ends this side only; the peer needs a Disconnect call of its own.
HRESULT STDMETHODCALLTYPE BasePin::Disconnect() {
    ScopedLock lock(lock_);
    if (!ConnectionMayChange()) return VFW_E_NOT_STOPPED;
    if (!connected_) return S_FALSE;
    // Runs before the clearing, so the hook can still use Peer and the connection type. If it
    // fails, the connection is dropped all the same and the error is returned.
    const HRESULT hr = BreakConnect();
    ClearConnection();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT STDMETHODCALLTYPE BasePin::ConnectedTo(IPin** pin) {
    if (pin == nullptr) return E_POINTER;
    ScopedLock lock(lock_);
    *pin = nullptr;
    if (!connected_) return VFW_E_NOT_CONNECTED;
    return connected_.CopyTo(pin);
}

HRESULT STDMETHODCALLTYPE BasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    // Only the type's lock is taken, so this cannot wait for a state change that holds the state
    // lock.
    ScopedLock lock(typeLock_);
    if (!connected_) {
        MediaType empty;
        *type = empty.Get();
        return VFW_E_NOT_CONNECTED;
    }
    // The caller owns the copy and must free its format block.
    return CopyMediaType(*type, type_.Get());
}

HRESULT STDMETHODCALLTYPE BasePin::QueryPinInfo(PIN_INFO* info) {
    if (info == nullptr) return E_POINTER;
    info->pFilter = filter_.AsBaseFilter();
    // The caller must release this reference.
    info->pFilter->AddRef();
    const std::size_t count = sizeof info->achName / sizeof info->achName[0];
    name_.copy(info->achName, count - 1);
    // wstring::copy adds no terminator. A 5-character name gets it at index 5; one of 200
    // characters is cut to 127 and gets it at index 127.
    info->achName[name_.size() < count ? name_.size() : count - 1] = L'\0';
    info->dir = direction_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (direction == nullptr) return E_POINTER;
    *direction = direction_;
    return S_OK;
}

HRESULT BasePin::CopyString(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    // One character more for the terminator: a 5-character name takes 12 bytes with two-byte
    // characters. The caller frees the block with CoTaskMemFree.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*out == nullptr) return E_OUTOFMEMORY;
    text.copy(*out, text.size());
    (*out)[text.size()] = L'\0';
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BasePin::QueryId(LPWSTR* id) {
    return CopyString(name_, id);
}

HRESULT STDMETHODCALLTYPE BasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    if (!HasConsistentFormat(*type)) return S_FALSE;
    // Every kind of refusal becomes S_FALSE, so the reason is not passed on.
    return CheckMediaType(*type) == S_OK ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE BasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (types == nullptr) return E_POINTER;
    *types = nullptr;
    return MediaTypeEnumerator::Create(this, 0, types);
}

HRESULT STDMETHODCALLTYPE BasePin::QueryInternalConnections(IPin**, ULONG*) {
    // DirectShow reads E_NOTIMPL here as every input pin being connected to every output pin.
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BasePin::EndOfStream() {
    // Stream calls make sense only on a pin that receives data; such a pin overrides this and the
    // two flush calls.
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE BasePin::BeginFlush() {
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE BasePin::EndFlush() {
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE BasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BasePin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BasePin::SetSink(IQualityControl* sink) {
    // Null takes the sink away again. With no reference held, the sink must outlive its use here.
    qualitySink_ = sink;
    return S_OK;
}
