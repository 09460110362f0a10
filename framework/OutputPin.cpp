/*
 * Connects to a downstream input pin, agrees on an allocator and pushes data to it. CheckConnect
 * must come first, as it finds the IMemInputPin that CompleteConnect negotiates with and Deliver
 * sends to. Active and Inactive commit and decommit the agreed allocator. Samples travel through
 * IMemInputPin, stream events through the connected peer's IPin.
 */
#include "OutputPin.h"

BaseOutputPin::BaseOutputPin(BaseFilter& filter, const wchar_t* name, const wchar_t* alias)
    : BasePin(filter, name, PINDIR_OUTPUT, alias) {}

BaseOutputPin::~BaseOutputPin() = default;

HRESULT BaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = BasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    downstream_ = QueryAs<IMemInputPin>(pin);
    return downstream_ ? S_OK : E_NOINTERFACE;
}

HRESULT BaseOutputPin::CompleteConnect(IPin*) {
    return DecideAllocator();
}

HRESULT BaseOutputPin::BreakConnect() {
    if (allocator_) {
        const HRESULT hr = allocator_->Decommit();
        // On failure both pointers stay, so the call can be repeated.
        if (FAILED(hr)) return hr;
        allocator_ = nullptr;
    }
    downstream_ = nullptr;
    return S_OK;
}

HRESULT BaseOutputPin::DecideAllocator() {
    if (!downstream_) return E_UNEXPECTED;
    ALLOCATOR_PROPERTIES wanted{};
    // The result is ignored: a pin without requirements leaves the zeros, and alignment 0 then
    // becomes 1.
    downstream_->GetAllocatorRequirements(&wanted);
    if (wanted.cbAlign == 0) wanted.cbAlign = 1;

    ComPtr<IMemAllocator> allocator;
    HRESULT hr = downstream_->GetAllocator(allocator.Put());
    if (SUCCEEDED(hr)) {
        // Each attempt gets its own copy, since DecideBufferSize may change the request.
        ALLOCATOR_PROPERTIES request = wanted;
        hr = DecideBufferSize(allocator.Get(), request);
        if (SUCCEEDED(hr)) hr = downstream_->NotifyAllocator(allocator.Get(), FALSE);
        if (SUCCEEDED(hr)) {
            // Kept only after the buffer size is settled and the downstream pin has accepted the
            // allocator.
            allocator_ = allocator;
            return S_OK;
        }
    }

    // Reached when the first attempt failed at any point: no allocator, sizes refused or
    // notification refused.
    hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          allocator.PutVoid());
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES request = wanted;
    hr = DecideBufferSize(allocator.Get(), request);
    if (SUCCEEDED(hr)) hr = downstream_->NotifyAllocator(allocator.Get(), FALSE);
    if (FAILED(hr)) return hr;
    allocator_ = allocator;
    return S_OK;
}

HRESULT BaseOutputPin::Active() {
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    // Buffers can be obtained only from a committed allocator.
    return allocator_->Commit();
}

HRESULT BaseOutputPin::Inactive() {
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    return allocator_->Decommit();
}

HRESULT BaseOutputPin::Deliver(IMediaSample* sample) {
    if (!downstream_) return VFW_E_NOT_CONNECTED;
    // The downstream answer is returned unchanged; S_FALSE asks the caller to stop sending.
    return downstream_->Receive(sample);
}

HRESULT BaseOutputPin::DeliverEndOfStream() {
    // The local reference keeps the peer alive during the call.
    const ComPtr<IPin> peer = ConnectedPeer();
    return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::DeliverBeginFlush() {
    const ComPtr<IPin> peer = ConnectedPeer();
    return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::DeliverEndFlush() {
    const ComPtr<IPin> peer = ConnectedPeer();
    return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

// Applies to the samples that follow, so it has to be sent before them.
HRESULT BaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    const ComPtr<IPin> peer = ConnectedPeer();
    return peer ? peer->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}
