/*
 * Carries samples from one input pin to one output pin through Transform, with an output
 * connection that may change while the graph is active. Receive obtains a buffer from the output
 * pin's allocator, copies the sample's properties, transforms the frame and passes it downstream;
 * end of stream, flushes and segments go through DeliverUnderClaim. Streaming code brackets its
 * use of the output pin with StartUsingOutputPin and StopUsingOutputPin, and each successful start
 * needs its stop on every return path. Where both locks are needed, stateLock_ is taken before
 * receiveLock_. Stop sets stopEvent_, Pause resets it, and JoinFilterGraph lends it to the output
 * pin.
 */
#include "DynamicVideoTransformFilter.h"

#include <cstddef>
#include <cwchar>
#include <new>

DynamicVideoTransformFilter::DynamicVideoTransformFilter(const wchar_t* name, IUnknown* outer,
                                                         const CLSID& classId, HRESULT* result)
    : TransformFilter(name, outer, classId) {
    // Written only on failure, so the caller must start *result with a success code.
    if (!stopEvent_.Valid() && result != nullptr) *result = E_FAIL;
}

DynamicVideoTransformFilter::~DynamicVideoTransformFilter() {
    // Reset in the body, the pins go while the filter's other members still exist, among them the
    // event whose handle the output pin was lent.
    input_.reset();
    output_.reset();
}

int DynamicVideoTransformFilter::GetPinCount() {
    return 2;
}

// The first call creates both pins, and they exist together or not at all. Stop and Pause rely on
// this when they test input_ and then use output_. After a failure the next call tries again. The
// returned pointer carries no added reference.
BasePin* DynamicVideoTransformFilter::GetPin(int n) {
    if (!input_) {
        input_.reset(new (std::nothrow) DynamicTransformInputPin(*this));
        if (!input_) return nullptr;
        output_.reset(new (std::nothrow) DynamicTransformOutputPin(*this));
        // A pin that could not create its events is as good as no pin.
        if (output_ && !output_->Valid()) output_.reset();
        if (!output_) {
            input_.reset();
            return nullptr;
        }
    }
    if (n == 0) return input_.get();
    if (n == 1) return output_.get();
    return nullptr;
}

HRESULT STDMETHODCALLTYPE DynamicVideoTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (pin == nullptr) return E_POINTER;
    *pin = nullptr;
    if (id == nullptr) return VFW_E_NOT_FOUND;
    int index = -1;
    if (std::wcscmp(id, L"In") == 0 || std::wcscmp(id, L"XForm In") == 0) {
        index = 0;
    } else if (std::wcscmp(id, L"Out") == 0 || std::wcscmp(id, L"XForm Out") == 0) {
        index = 1;
    } else {
        return VFW_E_NOT_FOUND;
    }
    BasePin* found = GetPin(index);
    // The index is 0 or 1 here, so null can only mean that the pins could not be created.
    if (found == nullptr) return E_OUTOFMEMORY;
    *pin = found;
    found->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DynamicVideoTransformFilter::Stop() {
    ScopedLock state(stateLock_);
    // Set before the wait for receiveLock_ below, so that a streaming thread waiting on this event
    // in the output pin can give up and let the lock go.
    stopEvent_.Set();
    if (IsStopped()) return S_OK;
    if (!input_ || !input_->IsConnected() || !output_->IsConnected()) {
        SetState(State_Stopped);
        endOfStreamDelivered_ = false;
        return S_OK;
    }
    // No further buffers upstream, then wait for the frame in progress.
    input_->Inactive();
    ScopedLock receive(receiveLock_);
    output_->Inactive();
    if (SUCCEEDED(StopStreaming())) {
        SetState(State_Stopped);
        endOfStreamDelivered_ = false;
    }
    stopEvent_.Set();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DynamicVideoTransformFilter::Pause() {
    ScopedLock state(stateLock_);
    stopEvent_.Reset();
    if (State() == State_Running) {
        // Nothing starts on the way from running to paused. The graph pauses a running filter
        // before it stops it, so a claim here would hang that Stop on a blocked output pin.
        SetState(State_Paused);
    } else if (State() != State_Paused) {
        if (input_ && input_->IsConnected()) {
            // The claim keeps the connection in place while it is examined and streaming starts.
            HRESULT hr = output_->StartUsingOutputPin();
            if (FAILED(hr)) return hr;
            if (!output_->IsConnected()) {
                SetState(State_Paused);
            } else if (IsStopped()) {
                ScopedLock receive(receiveLock_);
                hr = StartStreaming();
            }
            // Released before hr is examined, so a failed StartStreaming does not leave the pin
            // claimed.
            output_->StopUsingOutputPin();
            if (FAILED(hr)) return hr;
        } else {
            // With no input connected, no end of stream can arrive from upstream, so the filter
            // sends one itself. The flag limits this to one attempt until Stop clears it.
            if (output_ && !endOfStreamDelivered_) {
                if (SUCCEEDED(output_->StartUsingOutputPin())) {
                    output_->DeliverEndOfStream();
                    output_->StopUsingOutputPin();
                }
                endOfStreamDelivered_ = true;
            }
            SetState(State_Paused);
        }
    }
    sampleSkipped_ = false;
    qualityChanged_ = false;
    return BaseFilter::Pause();
}

HRESULT STDMETHODCALLTYPE DynamicVideoTransformFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    ScopedLock state(stateLock_);
    if (graph != nullptr) {
        ComPtr<IGraphConfig> config;
        // Asked for before joining: a graph without IGraphConfig is refused while the filter is
        // still outside it.
        HRESULT hr = graph->QueryInterface(IID_IGraphConfig, config.PutVoid());
        if (FAILED(hr)) return hr;
        hr = BaseFilter::JoinFilterGraph(graph, name);
        if (SUCCEEDED(hr)) {
            // Called for its side effect: it creates the pins if nobody has asked for them yet.
            GetPin(1);
            // The graph holds us; the pin keeps its IGraphConfig without a reference.
            if (output_) output_->SetConfigInfo(config.Get(), stopEvent_.Get());
        }
        return hr;
    }
    const HRESULT hr = BaseFilter::JoinFilterGraph(nullptr, name);
    if (SUCCEEDED(hr)) {
        GetPin(1);
        // The pin's graph pointer is not counted, so it must be cleared before the graph can go
        // away.
        if (output_) output_->SetConfigInfo(nullptr, nullptr);
    }
    return hr;
}

HRESULT DynamicVideoTransformFilter::Receive(IMediaSample* sample) {
    const AM_SAMPLE2_PROPERTIES& properties = input_->SampleProperties();
    // Anything but the media stream goes downstream as the same sample, without Transform.
    if (properties.dwStreamId != AM_STREAM_MEDIA) {
        const HRESULT claim = output_->StartUsingOutputPin();
        if (FAILED(claim)) return claim;
        const HRESULT hr = output_->Deliver(sample);
        output_->StopUsingOutputPin();
        return hr;
    }

    ComPtr<IMediaSample> output;
    HRESULT hr = InitializeOutputSample(sample, output.Put());
    if (FAILED(hr)) return hr;
    hr = output_->StartUsingOutputPin();
    if (FAILED(hr)) return hr;
    hr = Transform(sample, output.Get());
    // Only failure codes drop the frame; S_FALSE from Transform would still be delivered. The
    // buffer is released before the claim ends.
    if (FAILED(hr)) {
        output = nullptr;
        output_->StopUsingOutputPin();
        return hr;
    }

    IMemInputPin* downstream = output_->DownstreamInput();
    // With nobody downstream the frame is dropped but S_OK keeps upstream sending. sampleSkipped_
    // makes the next buffer request carry AM_GBF_PREVFRAMESKIPPED, and the graph is notified once
    // until Pause clears qualityChanged_.
    if (downstream == nullptr) {
        output = nullptr;
        sampleSkipped_ = true;
        if (!qualityChanged_) {
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            qualityChanged_ = true;
        }
        output_->StopUsingOutputPin();
        return S_OK;
    }
    hr = downstream->Receive(output.Get());
    sampleSkipped_ = false;
    output = nullptr;  // downstream keeps a reference of its own if it needs one
    output_->StopUsingOutputPin();
    return hr;
}

HRESULT DynamicVideoTransformFilter::InitializeOutputSample(IMediaSample* input, IMediaSample** output) {
    const AM_SAMPLE2_PROPERTIES& in = input_->SampleProperties();
    DWORD bufferFlags = 0;
    if (sampleSkipped_) bufferFlags |= AM_GBF_PREVFRAMESKIPPED;
    if ((in.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) == 0) bufferFlags |= AM_GBF_NOTASYNCPOINT;

    // A claim of its own, ended before returning; Receive takes another for the transform and
    // delivery.
    HRESULT hr = output_->StartUsingOutputPin();
    if (FAILED(hr)) return hr;
    IMemAllocator* allocator = output_->Allocator();
    if (allocator == nullptr) {
        output_->StopUsingOutputPin();
        // All bits set is a negative HRESULT, so FAILED in Receive catches it.
        return static_cast<HRESULT>(0xFFFFFFFFu);
    }
    REFERENCE_TIME start = in.tStart;
    REFERENCE_TIME stop = in.tStop;
    // A time the input does not mark as valid is passed as null instead of a meaningless number.
    hr = allocator->GetBuffer(output, (in.dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &start : nullptr,
                              (in.dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr, bufferFlags);
    if (FAILED(hr)) {
        output_->StopUsingOutputPin();
        return hr;
    }

    IMediaSample* sample = *output;
    ComPtr<IMediaSample2> sample2 = QueryAs<IMediaSample2>(sample);
    if (sample2) {
        // The record up to the media type pointer; SetProperties applies the cbData bytes.
        constexpr DWORD kReadBytes = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
        constexpr DWORD kAppliedBytes = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
        AM_SAMPLE2_PROPERTIES out{};
        // Read first because the write below also covers lActual, which must keep the output
        // buffer's own value.
        sample2->GetProperties(kReadBytes, reinterpret_cast<BYTE*>(&out));
        out.cbData = kAppliedBytes;
        out.dwTypeSpecificFlags = in.dwTypeSpecificFlags;
        out.tStart = in.tStart;
        out.tStop = in.tStop;
        // The type-change flag belongs to the output buffer, the others to the input. For example,
        // input SPLICEPOINT and TYPECHANGED with an unflagged output gives SPLICEPOINT alone.
        out.dwSampleFlags = (in.dwSampleFlags & ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED)) |
                            (out.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
        sample2->SetProperties(kReadBytes, reinterpret_cast<BYTE*>(&out));
        // The discontinuity flag already tells downstream about the gap.
        if (in.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) sampleSkipped_ = false;
        // Media times are not part of the record; pass them on as the plain path does.
        LONGLONG mediaStart = 0;
        LONGLONG mediaStop = 0;
        if (input->GetMediaTime(&mediaStart, &mediaStop) == S_OK) sample->SetMediaTime(&mediaStart, &mediaStop);
    } else {
        if (in.dwSampleFlags & AM_SAMPLE_TIMEVALID) sample->SetTime(&start, &stop);
        if (in.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) sample->SetSyncPoint(TRUE);
        if (in.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) {
            sample->SetDiscontinuity(TRUE);
            sampleSkipped_ = false;
        }
        LONGLONG mediaStart = 0;
        LONGLONG mediaStop = 0;
        if (input->GetMediaTime(&mediaStart, &mediaStop) == S_OK) sample->SetMediaTime(&mediaStart, &mediaStop);
    }
    output_->StopUsingOutputPin();
    return S_OK;
}

template <class Delivery>
HRESULT DynamicVideoTransformFilter::DeliverUnderClaim(Delivery delivery) {
    // Holding the state lock throughout keeps Stop and Pause from running during the delivery.
    ScopedLock state(stateLock_);
    // Without pins there is nobody to tell, which counts as success.
    if (!output_) return S_OK;
    const HRESULT claim = output_->StartUsingOutputPin();
    if (FAILED(claim)) return claim;
    const HRESULT hr = delivery(*output_);
    output_->StopUsingOutputPin();
    return hr;
}

HRESULT DynamicVideoTransformFilter::EndOfStream() {
    return DeliverUnderClaim([](DynamicTransformOutputPin& pin) { return pin.DeliverEndOfStream(); });
}

HRESULT DynamicVideoTransformFilter::BeginFlush() {
    return DeliverUnderClaim([](DynamicTransformOutputPin& pin) { return pin.DeliverBeginFlush(); });
}

HRESULT DynamicVideoTransformFilter::EndFlush() {
    return DeliverUnderClaim([](DynamicTransformOutputPin& pin) { return pin.DeliverEndFlush(); });
}

HRESULT DynamicVideoTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // Capturing by reference works because the delivery is called before DeliverUnderClaim
    // returns.
    return DeliverUnderClaim([&](DynamicTransformOutputPin& pin) {
        return pin.DeliverNewSegment(start, stop, rate);
    });
}
