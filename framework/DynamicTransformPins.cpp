#include "DynamicTransformPins.h"

#include "DynamicVideoTransformFilter.h"

// ---- input pin ----

DynamicTransformInputPin::DynamicTransformInputPin(DynamicVideoTransformFilter& filter)
    : BaseInputPin(filter, L"XForm In", L"In"), filter_(filter) {}

HRESULT DynamicTransformInputPin::CheckMediaType(const AM_MEDIA_TYPE& type) {
    const HRESULT hr = filter_.CheckInputType(type);
    // S_FALSE refuses the type just as an error does.
    if (hr != S_OK) return hr;
    DynamicTransformOutputPin* output = filter_.OutputPin();
    if (output == nullptr) return S_OK;
    // A copy: a streaming thread may check a type while the output's own type changes.
    MediaType outputType;
    const HRESULT copied = output->CopyConnectionType(outputType);
    // A success code other than S_OK leaves no output type to compare with, so the input type is
    // accepted on its own.
    if (copied != S_OK) return FAILED(copied) ? copied : S_OK;
    return filter_.CheckTransform(type, outputType.Get());
}

HRESULT DynamicTransformInputPin::SetMediaType(const AM_MEDIA_TYPE& type) {
    const HRESULT hr = BaseInputPin::SetMediaType(type);
    // The filter hears of a type only after the base class has taken it.
    if (FAILED(hr)) return hr;
    filter_.SetMediaType(PINDIR_INPUT, type);
    return S_OK;
}

HRESULT DynamicTransformInputPin::CheckConnect(IPin* pin) {
    // The filter can veto the peer before the base class does any work on the connection.
    const HRESULT hr = filter_.CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr)) return hr;
    return BaseInputPin::CheckConnect(pin);
}

HRESULT DynamicTransformInputPin::BreakConnect() {
    filter_.BreakConnect(PINDIR_INPUT);
    return BaseInputPin::BreakConnect();
}

HRESULT DynamicTransformInputPin::CompleteConnect(IPin* pin) {
    const HRESULT hr = filter_.CompleteConnect(PINDIR_INPUT, pin);
    if (FAILED(hr)) return hr;
    return BaseInputPin::CompleteConnect(pin);
}

HRESULT DynamicTransformInputPin::CheckStreaming() {
    DynamicTransformOutputPin* output = filter_.OutputPin();
    // A blocked output may be disconnected only for the moment: the sample waits for the claim,
    // and the filter checks the connection again once it has it.
    if (output == nullptr || !output->ConnectedOrBlocked()) return VFW_E_NOT_CONNECTED;
    return BaseInputPin::CheckStreaming();
}

HRESULT STDMETHODCALLTYPE DynamicTransformInputPin::QueryId(LPWSTR* id) {
    return CopyString(L"In", id);
}

// No state lock: after a refused sample type the receive step calls us with the receive lock
// held, while Stop may hold the state lock and wait for that one. Every part of the streaming
// check reads a value that has its own guard, and the state lock would make the check and the
// forwarding no more one step than they are without it.
HRESULT STDMETHODCALLTYPE DynamicTransformInputPin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return filter_.EndOfStream();
}

// A blocked output may be between two connections; the flush then waits for its claim.
bool DynamicTransformInputPin::BothConnected() const {
    DynamicTransformOutputPin* output = filter_.OutputPin();
    return IsConnected() && output != nullptr && output->ConnectedOrBlocked();
}

// The flush is forwarded without the state lock: forwarding may wait for a blocked output pin,
// and Stop needs that lock to end the wait.
HRESULT STDMETHODCALLTYPE DynamicTransformInputPin::BeginFlush() {
    {
        ScopedLock lock(PinLock());
        if (!BothConnected()) return VFW_E_NOT_CONNECTED;
        // This pin enters its own flush before the filter passes the flush on.
        const HRESULT hr = BaseInputPin::BeginFlush();
        if (FAILED(hr)) return hr;
    }
    return filter_.BeginFlush();
}

HRESULT STDMETHODCALLTYPE DynamicTransformInputPin::EndFlush() {
    {
        ScopedLock lock(PinLock());
        if (!BothConnected()) return VFW_E_NOT_CONNECTED;
    }
    // The reverse of BeginFlush: downstream leaves the flush first, and this pin follows once that
    // has succeeded.
    const HRESULT hr = filter_.EndFlush();
    if (FAILED(hr)) return hr;
    return BaseInputPin::EndFlush();
}

HRESULT STDMETHODCALLTYPE DynamicTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                                               double rate) {
    // The base class's result is not used; the caller gets the result of the forwarding.
    BaseInputPin::NewSegment(start, stop, rate);
    return filter_.NewSegment(start, stop, rate);
}

HRESULT STDMETHODCALLTYPE DynamicTransformInputPin::Receive(IMediaSample* sample) {
    // Held even while the filter waits for its claim. Stop signals the stop event before it asks
    // for this lock, so a frame waiting on a blocked pin gives up and lets Stop continue.
    ScopedLock lock(filter_.ReceiveLock());
    const HRESULT hr = ReceiveStep(sample);
    // Only S_OK goes on to the filter; S_FALSE goes back to the caller as it is, and the sample is
    // not transformed.
    if (hr != S_OK) return hr;
    return filter_.Receive(sample);
}

HRESULT STDMETHODCALLTYPE DynamicTransformInputPin::ReceiveCanBlock() {
    DynamicTransformOutputPin* output = filter_.OutputPin();
    const ComPtr<IPin> peer = output != nullptr ? output->ConnectedPeer() : nullptr;
    const ComPtr<IMemInputPin> downstream = QueryAs<IMemInputPin>(peer.Get());
    return downstream ? downstream->ReceiveCanBlock() : S_FALSE;
}

// ---- output pin ----

DynamicTransformOutputPin::DynamicTransformOutputPin(DynamicVideoTransformFilter& filter)
    : DynamicOutputPin(filter, L"XForm Out", L"Out"), filter_(filter) {}

DynamicTransformOutputPin::~DynamicTransformOutputPin() = default;

ComPtr<IUnknown> DynamicTransformOutputPin::PositionPassThrough() {
    ScopedLock lock(passThroughLock_);
    return positionPassThrough_;
}

HRESULT STDMETHODCALLTYPE DynamicTransformOutputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IMediaPosition || iid == IID_IMediaSeeking) {
        ComPtr<IUnknown> passThrough = PositionPassThrough();
        if (!passThrough) {
            // Created outside the lock, which is a leaf; of two made at once, the first one stays.
            ComPtr<IUnknown> created;
            HRESULT hr = CoCreateInstance(CLSID_SeekingPassThru, static_cast<IPin*>(this),
                                          CLSCTX_INPROC_SERVER, IID_IUnknown, created.PutVoid());
            if (FAILED(hr)) return hr;
            ComPtr<ISeekingPassThru> seeking;
            hr = created->QueryInterface(IID_ISeekingPassThru, seeking.PutVoid());
            if (SUCCEEDED(hr)) hr = seeking->Init(FALSE, filter_.InputPin());
            if (FAILED(hr)) return hr;
            ScopedLock lock(passThroughLock_);
            if (!positionPassThrough_) positionPassThrough_ = created;
            passThrough = positionPassThrough_;
        }
        return passThrough->QueryInterface(iid, out);
    }
    return DynamicOutputPin::NonDelegatingQueryInterface(iid, out);
}

HRESULT DynamicTransformOutputPin::CheckMediaType(const AM_MEDIA_TYPE& type) {
    DynamicTransformInputPin* input = filter_.InputPin();
    if (input == nullptr) return E_INVALIDARG;
    MediaType inputType;
    const HRESULT copied = input->CopyConnectionType(inputType);
    // Stricter than the input pin's check: without an input type there is nothing to transform
    // from, so the type is refused.
    if (copied != S_OK) return FAILED(copied) ? copied : E_INVALIDARG;
    return filter_.CheckTransform(inputType.Get(), type);
}

HRESULT DynamicTransformOutputPin::SetMediaType(const AM_MEDIA_TYPE& type) {
    const HRESULT hr = DynamicOutputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    filter_.SetMediaType(PINDIR_OUTPUT, type);
    return S_OK;
}

HRESULT DynamicTransformOutputPin::CheckConnect(IPin* pin) {
    DynamicTransformInputPin* input = filter_.InputPin();
    // An output connection needs the input's type, so connecting in the other order fails here.
    if (input == nullptr || !input->IsConnected()) return E_UNEXPECTED;
    const HRESULT hr = filter_.CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr)) return hr;
    return DynamicOutputPin::CheckConnect(pin);
}

HRESULT DynamicTransformOutputPin::BreakConnect() {
    filter_.BreakConnect(PINDIR_OUTPUT);
    const HRESULT hr = DynamicOutputPin::BreakConnect();
    // Turns every success code, S_FALSE included, into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT DynamicTransformOutputPin::CompleteConnect(IPin* pin) {
    const HRESULT hr = filter_.CompleteConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr)) return hr;
    return DynamicOutputPin::CompleteConnect(pin);
}

HRESULT DynamicTransformOutputPin::GetMediaType(int position, AM_MEDIA_TYPE& type) {
    DynamicTransformInputPin* input = filter_.InputPin();
    // Without an input type there is nothing to derive output types from, so the list is empty
    // rather than an error.
    if (input == nullptr || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return filter_.GetMediaType(position, type);
}

HRESULT DynamicTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request) {
    return filter_.DecideBufferSize(allocator, request);
}

HRESULT STDMETHODCALLTYPE DynamicTransformOutputPin::Notify(IBaseFilter*, Quality quality) {
    const HRESULT hr = filter_.AlterQuality(quality);
    // S_FALSE from the filter means that it did not deal with the message, which then goes
    // upstream through the input pin. Any other result, success or error, ends it here.
    if (hr != S_FALSE) return hr;
    DynamicTransformInputPin* input = filter_.InputPin();
    return input != nullptr ? input->PassNotify(quality) : VFW_E_NOT_FOUND;
}
