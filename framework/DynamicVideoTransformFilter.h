// The generic layer of a video transform filter with a dynamic output pin: it owns the pins, the
// receive lock and the stop event, and carries each sample from input to output, following the
// format changes that a sample carries from upstream or that a buffer carries from downstream.
// It knows nothing of what the transform does.
//
// Locks, always taken in this order:
//   1. the state lock (BaseFilter's, shared with both pins): state changes, graph membership,
//      connections;
//   2. the receive lock: held by the input pin around each sample, and by Stop and Pause around
//      StopStreaming and StartStreaming;
//   3. leaf locks that are never held while waiting or calling out: the output pin's block lock,
//      the seeking pass-through's lock, and last a pin's connection-type lock (the block lock is
//      held while the connection is read).
// Waiting for the output pin (a claim while it is blocked) is allowed with the receive lock held,
// never with the state lock: Stop signals the stop event, which ends every such wait, before it
// takes the receive lock. So the streaming thread never takes the state lock, not even for an end
// of stream that the receive step sends itself. The claim sits in the order as a wait, not a
// lock: a frame takes the receive lock, then the claim; Pause from stopped takes the claim, then
// the state lock and the receive lock (see Pause for why that closes no circle).
//
// The stop event is the filter's alone: Stop signals it, Pause resets it; the output pin waits on it.
#pragma once

#include "DynamicTransformPins.h"
#include "MediaType.h"
#include "TransformFilter.h"

#include <atomic>
#include <memory>

class DynamicVideoTransformFilter : public TransformFilter {
public:
    // A failure to create the stop event is written to *result.
    DynamicVideoTransformFilter(IUnknown* outer, const CLSID& classId, HRESULT* result);
    ~DynamicVideoTransformFilter() override;

    int GetPinCount() override;
    // Creates both pins on first use.
    BasePin* GetPin(int n) override;

    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // Null until the first request for a pin.
    DynamicTransformInputPin* InputPin() const { return input_.get(); }
    DynamicTransformOutputPin* OutputPin() const { return output_.get(); }

    CriticalSection& ReceiveLock() { return receiveLock_; }

protected:
    // Fetches an output buffer and stamps it with the input sample's times and flags. Called
    // with the output pin claimed.
    virtual HRESULT InitializeOutputSample(IMediaSample* input, IMediaSample** output);

private:
    // Creates the pins once; false if they cannot be had.
    bool EnsurePins();
    // Runs one delivery on the output pin under a claim, holding no lock while it may wait.
    template <class Delivery>
    HRESULT DeliverUnderClaim(Delivery delivery);
    // A new input type from the sample in hand: the filter's hook, the input connection, the
    // output type to announce on the next output sample and output buffers large enough for it.
    HRESULT AdoptInputType(const AM_MEDIA_TYPE& type);
    HRESULT EnsureOutputBufferBytes(long bytes, bool& restored);
    // Takes the type that downstream put on the sample, or announces a pending output type on it.
    HRESULT SettleOutputType(IMediaSample* sample);
    // Undoes what a Pause started when it fails.
    void StopAfterFailedPause();

    bool endOfStreamDelivered_ = false;
    bool sampleSkipped_ = false;
    bool qualityChanged_ = false;
    // StartStreaming succeeded and StopStreaming is due. Read and written under the receive lock.
    bool streaming_ = false;
    // The output type that follows an adopted input type, announced on output samples until one
    // that carries it is delivered. Streaming thread only, like the two flags above.
    MediaType pendingOutputType_;
    bool outputTypePending_ = false;
    IMediaSample* announcedOn_ = nullptr;  // identity only: the sample the announcement went on
    CriticalSection receiveLock_;
    EventHandle stopEvent_{true, false};
    std::atomic<bool> pinsCreated_{false};
    std::unique_ptr<DynamicTransformOutputPin> output_;
    std::unique_ptr<DynamicTransformInputPin> input_;
};
