// The two pins of DynamicVideoTransformFilter. They implement the pin contracts and hand every
// decision about types, connections, buffers and samples to the filter's hooks.
#pragma once

#include "DynamicOutputPin.h"
#include "InputPin.h"

// Each sample enters through the input pin, which holds the filter's receive lock across its
// receive step and the filter's Receive, where the output pin is claimed for delivery. Types are
// checked as pairs against a copy of the other pin's type, so the input has to be connected first.
// Flushes take the claim but not the receive lock.
class DynamicVideoTransformFilter;

class DynamicTransformInputPin : public BaseInputPin {
public:
    explicit DynamicTransformInputPin(DynamicVideoTransformFilter& filter);

    // While the output has no type, passing the filter's input check is enough; afterwards the
    // pair must pass CheckTransform too.
    HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE& type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT CheckStreaming() override;

    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    // Forwards downstream first; if that fails, the base EndFlush is not run.
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

private:
    bool BothConnected() const;

    DynamicVideoTransformFilter& filter_;
};

class DynamicTransformOutputPin : public DynamicOutputPin {
public:
    explicit DynamicTransformOutputPin(DynamicVideoTransformFilter& filter);
    ~DynamicTransformOutputPin() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE& type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE& type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request) override;

    // S_FALSE from AlterQuality sends the message on upstream through the input pin; any other
    // result is final.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

private:
    ComPtr<IUnknown> PositionPassThrough();

    DynamicVideoTransformFilter& filter_;
    // The platform's seeking pass-through, aggregated into this pin on the first seeking query.
    CriticalSection passThroughLock_;  // a leaf lock
    // Null until then; once set, never replaced.
    ComPtr<IUnknown> positionPassThrough_;
};
