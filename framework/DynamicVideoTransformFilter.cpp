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
    stopEvent_.Set();
    if (IsStopped()) return S_OK;
    // No further buffers upstream, then wait for the frame in progress.
    if (input_ && input_->IsConnected()) input_->Inactive();
    ScopedLock receive(receiveLock_);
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
    // before the state lock: Stop needs that lock to signal the event that ends this wait.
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
    return hr;  // downstream keeps a reference of its own to the sample if it needs one
}

HRESULT DynamicVideoTransformFilter::AdoptInputType(const AM_MEDIA_TYPE& type) {
    HRESULT hr = InputTypeChanged(type);
    if (FAILED(hr)) return hr;
    hr = input_->ReplaceConnectionType(type);
    if (FAILED(hr)) return hr;
    MediaType offered;
    hr = GetMediaType(0, offered.Get());
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    hr = pendingOutputType_.Set(offered.Get());
    if (FAILED(hr)) return hr;
    outputTypePending_ = true;
    return EnsureOutputBufferBytes(offered.Get().lSampleSize);
}

HRESULT DynamicVideoTransformFilter::EnsureOutputBufferBytes(long bytes) {
    IMemAllocator* allocator = output_->Allocator();
    if (allocator == nullptr) return VFW_E_NO_ALLOCATOR;
    ALLOCATOR_PROPERTIES current{};
    HRESULT hr = allocator->GetProperties(&current);
    if (FAILED(hr)) return hr;
    if (current.cbBuffer >= bytes) return S_OK;
    hr = allocator->Decommit();
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES request = current;
    hr = DecideBufferSize(allocator, request);
    const HRESULT committed = allocator->Commit();
    return FAILED(hr) ? hr : committed;
}

HRESULT DynamicVideoTransformFilter::SettleOutputType(IMediaSample* sample) {
    if (outputTypePending_) {
        HRESULT hr = sample->SetMediaType(&pendingOutputType_.Get());
        if (SUCCEEDED(hr)) hr = output_->ReplaceConnectionType(pendingOutputType_.Get());
        if (FAILED(hr)) return hr;
        outputTypePending_ = false;
        return S_OK;
    }
    AM_MEDIA_TYPE* asked = nullptr;
    if (sample->GetMediaType(&asked) != S_OK || asked == nullptr) return S_OK;
    HRESULT hr = OutputTypeChanged(*asked);
    if (SUCCEEDED(hr)) hr = output_->ReplaceConnectionType(*asked);
    DeleteMediaType(asked);
    return hr;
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
