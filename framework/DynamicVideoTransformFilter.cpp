#include "DynamicVideoTransformFilter.h"

#include <cstddef>
#include <new>

namespace {
// The answer for a sample that finds an output pin without an allocator: a value that no platform
// call returns, as the contract of the output-sample preparation states.
constexpr HRESULT kNoOutputAllocator = static_cast<HRESULT>(0xFFFFFFFFu);
}  // namespace

DynamicVideoTransformFilter::DynamicVideoTransformFilter(IUnknown* outer, const CLSID& classId,
                                                         HRESULT* result)
    : TransformFilter(outer, classId) {
    if (!stopEvent_.Valid() && result != nullptr) *result = E_FAIL;
}

DynamicVideoTransformFilter::~DynamicVideoTransformFilter() {
    input_.reset();
    output_.reset();
}

int DynamicVideoTransformFilter::GetPinCount() {
    return 2;
}

bool DynamicVideoTransformFilter::EnsurePins() {
    if (pinsCreated_.load(std::memory_order_acquire)) return true;
    ScopedLock state(StateLock());
    if (pinsCreated_.load(std::memory_order_relaxed)) return true;
    input_.reset(new (std::nothrow) DynamicTransformInputPin(*this));
    if (!input_) return false;
    output_.reset(new (std::nothrow) DynamicTransformOutputPin(*this));
    // A pin that could not create its events is as good as no pin.
    if (output_ && !output_->Valid()) output_.reset();
    if (!output_) {
        input_.reset();
        return false;
    }
    // The stop event from the start, in a graph or not: Stop must be able to end every wait.
    output_->SetConfigInfo(nullptr, stopEvent_.Get());
    pinsCreated_.store(true, std::memory_order_release);
    return true;
}

BasePin* DynamicVideoTransformFilter::GetPin(int n) {
    if (!EnsurePins()) return nullptr;
    if (n == 0) return input_.get();
    if (n == 1) return output_.get();
    return nullptr;
}

HRESULT STDMETHODCALLTYPE DynamicVideoTransformFilter::Stop() {
    ScopedLock state(StateLock());
    // Ends every claim that waits for a blocked output pin, so that the frame in progress can
    // finish before we take the receive lock below.
    stopEvent_.Set();
    if (IsStopped()) return S_OK;
    // No further buffers upstream, and none downstream: a frame that waits for an output buffer
    // (downstream holds them all) is let go. For the locks the order does not matter: the frame
    // in progress waits for nothing that we hold, since it never takes the state lock and its
    // claim gives up on the stop event.
    if (input_ && input_->IsConnected()) input_->Inactive();
    if (output_ && output_->IsConnected()) output_->Inactive();
    ScopedLock receive(receiveLock_);
    // Again: a frame that grew the output buffers may have committed them meanwhile.
    if (output_ && output_->IsConnected()) output_->Inactive();
    if (streaming_) {
        StopStreaming();
        streaming_ = false;
    }
    SetState(State_Stopped);
    endOfStreamDelivered_ = false;
    stopEvent_.Set();
    return S_OK;
}

void DynamicVideoTransformFilter::StopAfterFailedPause() {
    for (BasePin* pin : {static_cast<BasePin*>(input_.get()), static_cast<BasePin*>(output_.get())}) {
        if (pin != nullptr && pin->IsConnected()) pin->Inactive();
    }
    ScopedLock receive(receiveLock_);
    if (streaming_) {
        StopStreaming();
        streaming_ = false;
    }
    stopEvent_.Set();  // stopped, as after Stop
}

HRESULT STDMETHODCALLTYPE DynamicVideoTransformFilter::Pause() {
    {
        ScopedLock state(StateLock());
        stopEvent_.Reset();
        if (!IsStopped()) {
            // Nothing starts on the way from running to paused. The graph pauses a running
            // filter before it stops it, so a claim here would hang that Stop on a blocked pin.
            sampleSkipped_ = false;
            qualityChanged_ = false;
            return BaseFilter::Pause();
        }
    }
    if (!EnsurePins()) {
        // Without pins there is nothing to start or to tell.
        ScopedLock state(StateLock());
        if (IsStopped()) SetState(State_Paused);
        return BaseFilter::Pause();
    }

    // Streaming must not start while a reconfiguration holds the output pin. The claim is taken
    // before the state lock: Stop needs that lock to signal the event that ends this wait. So
    // here the order is claim, state lock, receive lock, while a frame takes the receive lock
    // and then the claim. That cannot close a circle: while the filter is stopped a frame is
    // refused before it claims, so no frame holds the receive lock waiting for a claim here.
    OutputPinClaim claim(*output_);
    if (FAILED(claim.Result())) return claim.Result();

    ScopedLock state(StateLock());
    stopEvent_.Reset();  // again: a Stop may have come while we waited
    sampleSkipped_ = false;
    qualityChanged_ = false;
    if (!IsStopped()) return BaseFilter::Pause();
    if (input_->IsConnected()) {
        if (!output_->IsConnected()) {
            SetState(State_Paused);
        } else {
            ScopedLock receive(receiveLock_);
            const HRESULT hr = StartStreaming();
            if (FAILED(hr)) return hr;
            streaming_ = true;
        }
    } else {
        if (!endOfStreamDelivered_) {
            output_->DeliverEndOfStream();
            endOfStreamDelivered_ = true;
        }
        SetState(State_Paused);
    }
    const HRESULT hr = BaseFilter::Pause();
    if (FAILED(hr)) StopAfterFailedPause();
    return hr;
}

HRESULT STDMETHODCALLTYPE DynamicVideoTransformFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    ScopedLock state(StateLock());
    ComPtr<IGraphConfig> config;
    if (graph != nullptr) {
        const HRESULT hr = graph->QueryInterface(IID_IGraphConfig, config.PutVoid());
        if (FAILED(hr)) return hr;
    }
    const HRESULT hr = BaseFilter::JoinFilterGraph(graph, name);
    if (SUCCEEDED(hr) && EnsurePins()) {
        // The graph holds us; the pin keeps its IGraphConfig without a reference. Outside a graph
        // it has none and refuses to become active.
        output_->SetConfigInfo(config.Get(), stopEvent_.Get());
    }
    return hr;
}

HRESULT DynamicVideoTransformFilter::Receive(IMediaSample* sample) {
    // One claim for the whole frame, so that no reconfiguration runs between its steps.
    OutputPinClaim claim(*output_);
    if (FAILED(claim.Result())) return claim.Result();
    // The output may have been taken away while we waited for the claim.
    if (!output_->IsConnected()) return VFW_E_NOT_CONNECTED;
    // A filter that paused without an output starts streaming with the first frame after an
    // output was connected while it ran: not in that connection, whose thread must not wait for
    // the receive lock that a frame waiting for the blocked pin holds.
    if (!streaming_) {
        const HRESULT started = StartStreaming();
        if (FAILED(started)) return started;
        streaming_ = true;
    }

    if (input_->SampleProperties().dwStreamId != AM_STREAM_MEDIA) return output_->Deliver(sample);

    HRESULT hr = S_OK;
    if (const AM_MEDIA_TYPE* type = input_->SampleType()) {
        hr = AdoptInputType(*type);
        if (FAILED(hr)) return hr;
    }

    ComPtr<IMediaSample> output;
    hr = InitializeOutputSample(sample, output.Put());
    if (FAILED(hr)) return hr;
    // Whether this sample carries the announcement of a new output type; only its delivery
    // spends the announcement, so a sample that goes no further leaves it for the next one.
    const bool announces = outputTypePending_ && announcedOn_ == output.Get();
    announcedOn_ = nullptr;
    hr = Transform(sample, output.Get());
    if (FAILED(hr)) return hr;

    IMemInputPin* downstream = output_->DownstreamInput();
    if (downstream == nullptr) {
        sampleSkipped_ = true;
        if (!qualityChanged_) {
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            qualityChanged_ = true;
        }
        return S_OK;
    }
    hr = downstream->Receive(output.Get());
    sampleSkipped_ = false;
    if (announces && SUCCEEDED(hr)) outputTypePending_ = false;
    return hr;  // downstream keeps a reference of its own to the sample if it needs one
}

// Whole or not at all: everything that can fail (the copies, the output buffers, the filter's
// own preparation) comes before the new types are taken, and each failure leaves the old state.
HRESULT DynamicVideoTransformFilter::AdoptInputType(const AM_MEDIA_TYPE& type) {
    MediaType inputType;
    HRESULT hr = inputType.Set(type);
    if (FAILED(hr)) return hr;
    MediaType outputType;
    hr = OutputTypeFor(type, outputType.Get());
    if (FAILED(hr)) return hr;
    MediaType announced;
    hr = announced.Set(outputType.Get());
    if (FAILED(hr)) return hr;

    bool restored = true;
    hr = EnsureOutputBufferBytes(static_cast<long>(outputType.Get().lSampleSize), restored);
    if (FAILED(hr)) {
        // Buffers of neither size: there is nothing left to stream with.
        if (!restored) input_->AbortStream(hr);
        return hr;
    }
    hr = InputTypeChanged(type);
    if (FAILED(hr)) return hr;  // output buffers that grew still hold the old frames

    // Neither can fail now: both pins are connected while we hold the claim.
    input_->TakeConnectionType(inputType);
    output_->TakeConnectionType(outputType);
    pendingOutputType_.Swap(announced);
    outputTypePending_ = true;
    return S_OK;
}

// Grows the output buffers to `bytes` if they are smaller. On a failure the allocator is put back
// as it was, committed; `restored` is false where even that failed.
HRESULT DynamicVideoTransformFilter::EnsureOutputBufferBytes(long bytes, bool& restored) {
    restored = true;
    IMemAllocator* allocator = output_->Allocator();
    if (allocator == nullptr) return VFW_E_NO_ALLOCATOR;
    ALLOCATOR_PROPERTIES current{};
    HRESULT hr = allocator->GetProperties(&current);
    if (FAILED(hr)) return hr;
    if (current.cbBuffer >= bytes) return S_OK;
    hr = allocator->Decommit();
    if (FAILED(hr)) return hr;

    ALLOCATOR_PROPERTIES request = current;
    request.cbBuffer = bytes;
    ALLOCATOR_PROPERTIES granted{};
    hr = allocator->SetProperties(&request, &granted);
    const bool changed = SUCCEEDED(hr);
    if (changed && (granted.cBuffers < request.cBuffers || granted.cbBuffer < request.cbBuffer)) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = allocator->Commit();
    if (SUCCEEDED(hr)) return S_OK;

    if (changed) {
        ALLOCATOR_PROPERTIES again{};
        if (FAILED(allocator->SetProperties(&current, &again)) || again.cbBuffer < current.cbBuffer) {
            restored = false;
        }
    }
    if (FAILED(allocator->Commit())) restored = false;
    return hr;
}

HRESULT DynamicVideoTransformFilter::SettleOutputType(IMediaSample* sample) {
    announcedOn_ = nullptr;
    AM_MEDIA_TYPE* asked = nullptr;
    if (sample->GetMediaType(&asked) == S_OK && asked != nullptr) {
        // Downstream asks for a layout of its own: taken if it holds the frame as it now is, the
        // new one if a size change is pending (the buffer's type then tells downstream of it).
        MediaType copy;
        HRESULT hr = copy.Set(*asked);
        DeleteMediaType(asked);
        // While a change waits for its announcement, the announcement becomes this type, which
        // the following samples then carry should this one go no further.
        MediaType announced;
        if (SUCCEEDED(hr) && outputTypePending_) hr = announced.Set(copy.Get());
        if (SUCCEEDED(hr)) hr = OutputTypeChanged(copy.Get());
        if (SUCCEEDED(hr)) {
            output_->TakeConnectionType(copy);
            if (outputTypePending_) {
                pendingOutputType_.Swap(announced);
                announcedOn_ = sample;
            }
            return S_OK;
        }
        // A layout for a picture that a pending size change has replaced: the announcement
        // below takes the buffer back to our own type, which downstream accepted for it.
        if (!outputTypePending_) return hr;
    }
    if (!outputTypePending_) return S_OK;
    const HRESULT hr = sample->SetMediaType(&pendingOutputType_.Get());
    if (FAILED(hr)) return hr;
    announcedOn_ = sample;
    return S_OK;
}

HRESULT DynamicVideoTransformFilter::InitializeOutputSample(IMediaSample* input, IMediaSample** output) {
    const AM_SAMPLE2_PROPERTIES& in = input_->SampleProperties();
    DWORD bufferFlags = 0;
    if (sampleSkipped_) bufferFlags |= AM_GBF_PREVFRAMESKIPPED;
    if ((in.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) == 0) bufferFlags |= AM_GBF_NOTASYNCPOINT;

    IMemAllocator* allocator = output_->Allocator();
    if (allocator == nullptr) return kNoOutputAllocator;
    REFERENCE_TIME start = in.tStart;
    REFERENCE_TIME stop = in.tStop;
    ComPtr<IMediaSample> fetched;
    HRESULT hr = allocator->GetBuffer(fetched.Put(), (in.dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &start : nullptr,
                                      (in.dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr, bufferFlags);
    if (FAILED(hr)) return hr;
    if (!fetched) return E_POINTER;
    hr = SettleOutputType(fetched.Get());
    if (FAILED(hr)) return hr;

    IMediaSample* sample = fetched.Get();
    ComPtr<IMediaSample2> sample2 = QueryAs<IMediaSample2>(sample);
    if (sample2) {
        // The record up to the media type pointer; SetProperties applies the cbData bytes.
        constexpr DWORD kReadBytes = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
        constexpr DWORD kAppliedBytes = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
        AM_SAMPLE2_PROPERTIES out{};
        sample2->GetProperties(kReadBytes, reinterpret_cast<BYTE*>(&out));
        out.cbData = kAppliedBytes;
        out.dwTypeSpecificFlags = in.dwTypeSpecificFlags;
        out.tStart = in.tStart;
        out.tStop = in.tStop;
        out.dwSampleFlags = (in.dwSampleFlags & ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED)) |
                            (out.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
        sample2->SetProperties(kReadBytes, reinterpret_cast<BYTE*>(&out));
        if (in.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) sampleSkipped_ = false;
    } else {
        if (in.dwSampleFlags & AM_SAMPLE_TIMEVALID) sample->SetTime(&start, &stop);
        if (in.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) sample->SetSyncPoint(TRUE);
        if (in.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) {
            sample->SetDiscontinuity(TRUE);
            sampleSkipped_ = false;
        }
    }
    // Media times are not part of the record; both paths pass them on.
    LONGLONG mediaStart = 0;
    LONGLONG mediaStop = 0;
    if (input->GetMediaTime(&mediaStart, &mediaStop) == S_OK) sample->SetMediaTime(&mediaStart, &mediaStop);
    *output = fetched.Detach();
    return S_OK;
}

template <class Delivery>
HRESULT DynamicVideoTransformFilter::DeliverUnderClaim(Delivery delivery) {
    DynamicTransformOutputPin* pin = output_.get();
    if (pin == nullptr) return S_OK;
    OutputPinClaim claim(*pin);
    if (FAILED(claim.Result())) return claim.Result();
    return delivery(*pin);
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
    return DeliverUnderClaim([&](DynamicTransformOutputPin& pin) {
        return pin.DeliverNewSegment(start, stop, rate);
    });
}
