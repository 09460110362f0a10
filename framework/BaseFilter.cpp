/*
 * Common filter behaviour for DirectShow: it moves a filter between stopped, paused and running,
 * and hands out its pins, clock, name and graph. State changes go pin by pin through GetPinCount
 * and GetPin, touching only connected pins, and the new state is recorded after the pins have been
 * told. From stopped, running first goes through pausing, which activates the pins. One state lock
 * covers the transitions, the clock and the graph membership, while the event sink is an atomic
 * pointer so that events can be sent without that lock.
 */
#include "BaseFilter.h"

#include "BasePin.h"
#include "Enumerators.h"

#include <cwchar>

BaseFilter::BaseFilter(IUnknown* outer, const CLSID& classId)
    : Implements(outer), classId_(classId) {}

BaseFilter::~BaseFilter() = default;

HRESULT STDMETHODCALLTYPE BaseFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves
    // all three.
    if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist) {
        return Answer(static_cast<IBaseFilter*>(this), out);
    }
    if (iid == IID_IAMovieSetup) return Answer(static_cast<IAMovieSetup*>(this), out);
    return ComObject::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE BaseFilter::GetClassID(CLSID* classId) {
    if (classId == nullptr) return E_POINTER;
    *classId = classId_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseFilter::Stop() {
    ScopedLock lock(stateLock_);
    HRESULT result = S_OK;
    if (!IsStopped()) {
        for (int i = 0; i < GetPinCount(); ++i) {
            BasePin* pin = GetPin(i);
            if (pin != nullptr && pin->IsConnected()) {
                // A failing pin does not keep the later ones from being deactivated. If the first
                // pin answers S_OK and the second E_FAIL, the caller gets E_FAIL, yet the filter
                // is stopped.
                const HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(result)) result = hr;
            }
        }
    }
    SetState(State_Stopped);
    return result;
}

HRESULT STDMETHODCALLTYPE BaseFilter::Pause() {
    ScopedLock lock(stateLock_);
    // Coming from running, the pins are already active, so only the state changes.
    if (IsStopped()) {
        for (int i = 0; i < GetPinCount(); ++i) {
            BasePin* pin = GetPin(i);
            if (pin != nullptr && pin->IsConnected()) {
                const HRESULT hr = pin->Active();
                if (FAILED(hr)) return hr;
            }
        }
    }
    SetState(State_Paused);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseFilter::Run(REFERENCE_TIME start) {
    if (IsStopped()) {
        // Our own Pause, through the vtable (derived filters start streaming there), and outside
        // the state lock: a derived Pause may wait for its output pin, and Stop must get in then.
        const HRESULT hr = static_cast<IMediaFilter*>(this)->Pause();
        if (FAILED(hr)) return hr;
    }
    ScopedLock lock(stateLock_);
    // A Stop that came in between wins.
    if (IsStopped()) return VFW_E_STATE_CHANGED;
    // When the filter is already running, the pins are not told again and the new start time goes
    // unused.
    if (State() == State_Paused) {
        for (int i = 0; i < GetPinCount(); ++i) {
            BasePin* pin = GetPin(i);
            if (pin != nullptr && pin->IsConnected()) {
                const HRESULT hr = pin->Run(start);
                if (FAILED(hr)) return hr;
            }
        }
    }
    SetState(State_Running);
    return S_OK;
}

// The timeout is ignored: the current state is reported at once, without waiting for a transition.
HRESULT STDMETHODCALLTYPE BaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (state == nullptr) return E_POINTER;
    *state = State();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseFilter::SetSyncSource(IReferenceClock* clock) {
    ScopedLock lock(stateLock_);
    clock_ = ComPtr<IReferenceClock>(clock);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (clock == nullptr) return E_POINTER;
    ScopedLock lock(stateLock_);
    return clock_.CopyTo(clock);
}

HRESULT STDMETHODCALLTYPE BaseFilter::EnumPins(IEnumPins** pins) {
    if (pins == nullptr) return E_POINTER;
    *pins = nullptr;
    return PinEnumerator::Create(this, 0, pins);
}

HRESULT STDMETHODCALLTYPE BaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (pin == nullptr) return E_POINTER;
    *pin = nullptr;
    if (id == nullptr) return VFW_E_NOT_FOUND;
    for (int i = 0; i < GetPinCount(); ++i) {
        BasePin* candidate = GetPin(i);
        // A pin that cannot be had cannot be asked its name either.
        if (candidate == nullptr) return E_OUTOFMEMORY;
        if (candidate->AnswersTo(id)) {
            *pin = candidate;
            // The caller receives its own reference and must release it.
            candidate->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE BaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (info == nullptr) return E_POINTER;
    ScopedLock lock(stateLock_);
    const std::size_t count = sizeof info->achName / sizeof info->achName[0];
    // wcsncpy adds no terminator when the name fills the space. With 128 characters in achName, a
    // 200-character name is cut to 127 and the last place takes the null.
    std::wcsncpy(info->achName, name_.c_str(), count - 1);
    info->achName[count - 1] = L'\0';
    info->pGraph = graph_;
    // The returned graph pointer carries a reference that the caller releases.
    if (graph_ != nullptr) graph_->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    ScopedLock lock(stateLock_);
    // The graph holds references to its filters, so a counted pointer back would form a cycle. A
    // null graph means the filter is leaving.
    graph_ = graph;
    IMediaEventSink* sink = nullptr;
    if (graph != nullptr) {
        // Kept without a reference, like the graph.
        sink = QueryAs<IMediaEventSink>(graph).Get();
    }
    eventSink_.store(sink);
    name_ = name != nullptr ? name : L"";
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE BaseFilter::Register() {
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE BaseFilter::Unregister() {
    return S_FALSE;
}

HRESULT BaseFilter::NotifyEvent(long code, LONG_PTR first, LONG_PTR second) {
    IMediaEventSink* sink = eventSink_.load();
    if (sink == nullptr) return E_NOTIMPL;
    // EC_COMPLETE carries the sending filter as its second parameter; a caller that passes 0 gets
    // this filter filled in.
    if (code == EC_COMPLETE && second == 0) second = reinterpret_cast<LONG_PTR>(AsBaseFilter());
    return sink->Notify(code, first, second);
}
