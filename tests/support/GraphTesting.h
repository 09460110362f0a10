// Graphs for the tests: Wine's filter graph manager with our push source, the filter and either
// qedit's Sample Grabber with a Null Renderer or our recording sink downstream.
#pragma once

#include "ComTesting.h"
#include "TestFilters.h"

#include <qedit.h>

#include <mutex>
#include <vector>

namespace TestSupport {

// Records every sample that passes a Sample Grabber.
class GrabberCallback : public Implements<ComObject, ISampleGrabberCB> {
public:
    static ComPtr<GrabberCallback> Create();
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE SampleCB(double time, IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE BufferCB(double time, BYTE* buffer, LONG length) override;
    std::vector<ReceivedSample> Samples();

private:
    GrabberCallback() = default;
    std::mutex mutex_;
    std::vector<ReceivedSample> samples_;
};

class Graph {
public:
    Graph();
    ~Graph();

    HRESULT Add(IBaseFilter* filter, const wchar_t* name);
    HRESULT Connect(IBaseFilter* from, const wchar_t* fromPin, IBaseFilter* to, const wchar_t* toPin);
    // upstream's "Out" -> Sample Grabber (callback, not buffering) -> Null Renderer; returns the
    // grabber.
    ComPtr<IBaseFilter> AddGrabberChain(GrabberCallback* callback, IBaseFilter* upstream);
    // Runs as fast as samples come: no reference clock.
    HRESULT RunUnclocked();
    HRESULT Stop();
    // Waits for an event code (EC_COMPLETE, EC_ERRORABORT ...); false after the time limit.
    bool WaitForEvent(long code, DWORD milliseconds, LONG_PTR* first = nullptr);

    IGraphBuilder* Builder() const { return builder_.Get(); }
    IMediaControl* Control() const { return control_.Get(); }

private:
    ComPtr<IGraphBuilder> builder_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
};

ComPtr<IPin> FindPin(IBaseFilter* filter, const wchar_t* id);

}  // namespace TestSupport
