/*
 * Takes samples from the upstream pin and decides whether each may go on. ReceiveStep asks
 * CheckStreaming first, then stores the sample's properties and any type it carries, for use until
 * the next step. Two atomic flags steer this: flushing_ turns samples away with S_FALSE, and
 * runtimeError_ makes them fail until EndFlush or Inactive clears it. The allocator is created
 * here on request or set by the upstream pin, and is decommitted on stopping and on disconnecting.
 */
#include "InputPin.h"

BaseInputPin::BaseInputPin(BaseFilter& filter, const wchar_t* name, const wchar_t* alias)
    : PinImplements(filter, name, PINDIR_INPUT, alias) {}

BaseInputPin::~BaseInputPin() = default;

HRESULT STDMETHODCALLTYPE BaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IMemInputPin) {
        *out = static_cast<IMemInputPin*>(this);
        AddRef();
        return S_OK;
    }
    return BasePin::NonDelegatingQueryInterface(iid, out);
}

HRESULT BaseInputPin::BreakConnect() {
    if (allocator_) {
        // The upstream pin may hold its own reference, so dropping ours would not stop the
        // allocator; decommitting does, and wakes threads waiting for a buffer.
        allocator_->Decommit();
        allocator_ = nullptr;
    }
    return S_OK;
}

HRESULT BaseInputPin::Inactive() {
    // Both flags are cleared even without an allocator, so the next run does not inherit a flush
    // or an error.
    runtimeError_ = false;
    flushing_ = false;
    if (allocator_) return allocator_->Decommit();
    return S_OK;
}

HRESULT BaseInputPin::CheckStreaming() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    // Tested before the filter state and the error, so a flush answers S_FALSE even while an error
    // is pending. That is a success code, which is why ReceiveStep compares with S_OK.
    if (flushing_) return S_FALSE;
    if (Filter().IsStopped()) return VFW_E_WRONG_STATE;
    if (runtimeError_) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT BaseInputPin::ReceiveStep(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    // Cleared before the streaming check can return, so a refused sample does not leave the
    // previous one's type in SampleType.
    typeCarried_ = false;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;

    // IMediaSample2 gives all properties in one call; other samples are asked one by one below to
    // fill the same structure.
    ComPtr<IMediaSample2> sample2 = QueryAs<IMediaSample2>(sample);
    if (sample2) {
        hr = sample2->GetProperties(sizeof properties_, reinterpret_cast<BYTE*>(&properties_));
        if (FAILED(hr)) return hr;
        // The sample owns that type; keep a copy that lives as long as we need it.
        if ((properties_.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0 && properties_.pMediaType != nullptr) {
            hr = carriedType_.Set(*properties_.pMediaType);
            if (FAILED(hr)) return hr;
            typeCarried_ = true;
        }
    } else {
        // Starts from zero because the steps below only add flags, and those of the previous
        // sample must not remain.
        properties_ = AM_SAMPLE2_PROPERTIES{};
        properties_.cbData = sizeof properties_;
        properties_.dwStreamId = AM_STREAM_MEDIA;
        hr = sample->GetTime(&properties_.tStart, &properties_.tStop);
        // S_OK means both times are valid, VFW_S_NO_STOP_TIME only the start; after any other
        // result neither flag is set and the times mean nothing.
        if (hr == S_OK) {
            properties_.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
        } else if (hr == VFW_S_NO_STOP_TIME) {
            properties_.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
        }
        if (sample->IsSyncPoint() == S_OK) properties_.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        if (sample->IsPreroll() == S_OK) properties_.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (sample->IsDiscontinuity() == S_OK) properties_.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        AM_MEDIA_TYPE* type = nullptr;
        if (sample->GetMediaType(&type) == S_OK && type != nullptr) {
            hr = carriedType_.Set(*type);
            // The sample handed out an allocated copy, so it is freed before the result of Set is
            // looked at.
            DeleteMediaType(type);
            if (FAILED(hr)) return hr;
            typeCarried_ = true;
            properties_.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        }
        sample->GetPointer(&properties_.pbBuffer);
        properties_.cbBuffer = sample->GetSize();
        properties_.lActual = sample->GetActualDataLength();
    }
    properties_.pMediaType = nullptr;  // the sample's own pointer is not valid past this call

    if (typeCarried_ && CheckMediaType(carriedType_.Get()) != S_OK) {
        typeCarried_ = false;
        // Set before the end of stream and the event go out, so a sample checked from here on is
        // already refused.
        runtimeError_ = true;
        static_cast<IPin*>(this)->EndOfStream();
        Filter().NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
        return VFW_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

void BaseInputPin::AbortStream(HRESULT error) {
    runtimeError_ = true;
    Filter().NotifyEvent(EC_ERRORABORT, error, 0);
}

HRESULT BaseInputPin::PassNotify(const Quality& quality) {
    // A sink that is set gets the message alone: its answer is returned, even a failure, and the
    // peer is not tried.
    if (IQualityControl* sink = QualitySink()) return sink->Notify(Filter().AsBaseFilter(), quality);
    if (const ComPtr<IPin> peer = ConnectedPeer()) {
        ComPtr<IQualityControl> upstream = QueryAs<IQualityControl>(peer.Get());
        if (upstream) return upstream->Notify(Filter().AsBaseFilter(), quality);
    }
    return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE BaseInputPin::BeginFlush() {
    ScopedLock lock(PinLock());
    // The flags are atomic because CheckStreaming reads them without taking this lock.
    flushing_ = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseInputPin::EndFlush() {
    ScopedLock lock(PinLock());
    flushing_ = false;
    runtimeError_ = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (allocator == nullptr) return E_POINTER;
    *allocator = nullptr;
    ScopedLock lock(PinLock());
    // Created on the first request only; later calls return the same one, or the one
    // NotifyAllocator has put in its place.
    if (!allocator_) {
        const HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IMemAllocator, allocator_.PutVoid());
        if (FAILED(hr)) return hr;
    }
    return allocator_.CopyTo(allocator);
}

// Our pins never write into the samples they receive, so a read-only allocator is as good as any.
HRESULT STDMETHODCALLTYPE BaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    if (allocator == nullptr) return E_POINTER;
    ScopedLock lock(PinLock());
    allocator_ = ComPtr<IMemAllocator>(allocator);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    // States no wishes; BaseOutputPin ignores this result and goes on with its zeroed request.
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BaseInputPin::Receive(IMediaSample* sample) {
    return ReceiveStep(sample);
}

HRESULT STDMETHODCALLTYPE BaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (samples == nullptr || processed == nullptr) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        // Goes through the virtual Receive, so a derived pin's override sees each sample. If the
        // third of four answers S_FALSE, `processed` is 2 and S_FALSE is returned.
        hr = static_cast<IMemInputPin*>(this)->Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE BaseInputPin::ReceiveCanBlock() {
    // S_OK says that Receive may block; S_FALSE would promise that it does not.
    return S_OK;
}
