// The generic layer of a video transform filter with a dynamic output pin: it owns the pins, the
// state lock, the receive lock and the stop event, and carries each sample from input to output.
// It knows nothing of what the transform does.
#pragma once

#include "DynamicTransformPins.h"
#include "TransformFilter.h"

#include <memory>

class DynamicVideoTransformFilter : public TransformFilter {
public:
    // A failure to create the stop event is written to *result.
    DynamicVideoTransformFilter(const wchar_t* name, IUnknown* outer, const CLSID& classId,
                                HRESULT* result);
    ~DynamicVideoTransformFilter() override;

    int GetPinCount() override;
    BasePin* GetPin(int n) override;

    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // Null until the first request for a pin.
    DynamicTransformInputPin* InputPin() const { return input_.get(); }
    DynamicTransformOutputPin* OutputPin() const { return output_.get(); }

    CriticalSection& StateLock() { return stateLock_; }
    CriticalSection& ReceiveLock() { return receiveLock_; }

protected:
    // Fetches an output buffer and stamps it with the input sample's times and flags.
    virtual HRESULT InitializeOutputSample(IMediaSample* input, IMediaSample** output);

private:
    // Runs one delivery on the output pin under a claim, under the state lock.
    template <class Delivery>
    HRESULT DeliverUnderClaim(Delivery delivery);

    bool endOfStreamDelivered_ = false;
    bool sampleSkipped_ = false;
    bool qualityChanged_ = false;
    CriticalSection stateLock_;
    CriticalSection receiveLock_;
    EventHandle stopEvent_{true, false};
    std::unique_ptr<DynamicTransformOutputPin> output_;
    std::unique_ptr<DynamicTransformInputPin> input_;
};
