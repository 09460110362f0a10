// The filter object's platform side: IBaseFilter with IMediaFilter and IPersist, IAMovieSetup, the
// filter state, graph membership and events. Pins come from the derived filter.
//
// The filter has one state lock, owned here and shared by the derived filters and by every pin.
// The order of locks is written once, in DynamicVideoTransformFilter.h.
#pragma once

#include "ComPtr.h"
#include "CriticalSection.h"
#include "Unknown.h"

#include <atomic>
#include <string>

class BasePin;

class BaseFilter : public Implements<ComObject, IBaseFilter, IAMovieSetup> {
public:
    BaseFilter(IUnknown* outer, const CLSID& classId);
    ~BaseFilter() override;

    virtual int GetPinCount() = 0;
    // The pin at index n, or null. Holds no reference for the caller.
    virtual BasePin* GetPin(int n) = 0;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override;
    // IMediaFilter
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
    // Asks each pin whether it answers to the identifier (its name or its alias).
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* vendorInfo) override;
    // IAMovieSetup: this layer carries no setup data.
    HRESULT STDMETHODCALLTYPE Register() override;
    HRESULT STDMETHODCALLTYPE Unregister() override;

    // Sends an event to the graph's event sink, if the filter is in a graph.
    HRESULT NotifyEvent(long code, LONG_PTR first, LONG_PTR second);

    FILTER_STATE State() const { return state_.load(); }
    bool IsStopped() const { return state_.load() == State_Stopped; }
    IFilterGraph* Graph() const { return graph_; }
    IBaseFilter* AsBaseFilter() { return this; }

    // The filter's state lock: state changes, graph membership and every pin's connection.
    CriticalSection& StateLock() { return stateLock_; }

protected:
    void SetState(FILTER_STATE state) { state_.store(state); }

private:
    CriticalSection stateLock_;
    std::atomic<FILTER_STATE> state_{State_Stopped};
    ComPtr<IReferenceClock> clock_;
    // The graph holds us, so we must not hold the graph (nor its event sink).
    IFilterGraph* graph_ = nullptr;
    // Read by streaming threads without the state lock, written under it.
    std::atomic<IMediaEventSink*> eventSink_{nullptr};
    std::wstring name_;
    CLSID classId_;
};
