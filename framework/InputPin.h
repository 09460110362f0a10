// An input pin: IMemInputPin with its allocator, the receive step that checks the streaming state
// and stores the sample's properties, flushing and the run-time error.
#pragma once

#include "BasePin.h"

#include <atomic>

class BaseInputPin : public PinImplements<BasePin, IMemInputPin> {
public:
    BaseInputPin(BaseFilter& filter, const wchar_t* name, const wchar_t* alias = nullptr);
    ~BaseInputPin() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    // S_OK when a sample may be received now.
    virtual HRESULT CheckStreaming();
    // The receive step: streaming check, sample properties, a media type carried by the sample.
    HRESULT ReceiveStep(IMediaSample* sample);
    // The properties that the last receive step stored.
    const AM_SAMPLE2_PROPERTIES& SampleProperties() const { return properties_; }
    // The media type that the last received sample carried and the receive step accepted, or
    // null; valid until the next receive step.
    const AM_MEDIA_TYPE* SampleType() const { return typeCarried_ ? &carriedType_.Get() : nullptr; }

    // Passes a quality message upstream: to the quality sink if one is set, else to the peer.
    HRESULT PassNotify(const Quality& quality);

    bool HasRuntimeError() const { return runtimeError_.load(); }
    // Ends the stream on a failure that leaves nothing to go on with: later samples are refused
    // until the pin is stopped or flushed, and the graph is told (EC_ERRORABORT with `error`).
    void AbortStream(HRESULT error);

    // IPin
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    // IMemInputPin
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

private:
    ComPtr<IMemAllocator> allocator_;
    std::atomic<bool> flushing_{false};
    std::atomic<bool> runtimeError_{false};
    AM_SAMPLE2_PROPERTIES properties_{};
    MediaType carriedType_;
    bool typeCarried_ = false;
};
