/*
 * Drives a filter graph for tests and collects copies of the samples that pass through it. A test
 * adds filters to a Graph, connects them by pin id, runs without a clock and then waits for an
 * event. With the grabber chain in place, SampleCB copies what passes into a list that Samples
 * hands back, both under one mutex, so the list can be read while the graph runs.
 */
#include "GraphTesting.h"

#include "GraphParts.h"

#include <cstring>

namespace TestSupport {

ComPtr<GrabberCallback> GrabberCallback::Create() {
    return ComPtr<GrabberCallback>(new GrabberCallback());
}

HRESULT STDMETHODCALLTYPE GrabberCallback::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_ISampleGrabberCB) return Answer(static_cast<ISampleGrabberCB*>(this), out);
    return ComObject::NonDelegatingQueryInterface(iid, out);
}

// The copy is made before the lock is taken, so a large frame does not keep Samples waiting.
HRESULT STDMETHODCALLTYPE GrabberCallback::SampleCB(double, IMediaSample* sample) {
    ReceivedSample seen = Record(sample);
    std::lock_guard<std::mutex> guard(mutex_);
    samples_.push_back(std::move(seen));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE GrabberCallback::BufferCB(double, BYTE*, LONG) {
    return E_NOTIMPL;
}

std::vector<ReceivedSample> GrabberCallback::Samples() {
    std::lock_guard<std::mutex> guard(mutex_);
    return samples_;
}

// COM must be initialised on the calling thread first. If creation fails the pointers stay empty
// and Add answers E_FAIL; the other calls need a Graph that was created.
Graph::Graph() {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder_.PutVoid());
    if (builder_) {
        control_ = builder_.As<IMediaControl>();
        events_ = builder_.As<IMediaEventEx>(IID_IMediaEventEx);
    }
}

Graph::~Graph() {
    if (control_) control_->Stop();
    // Nothing may hold another across the end of the test.
    RemoveAllFilters(builder_.Get());
}

HRESULT Graph::Add(IBaseFilter* filter, const wchar_t* name) {
    if (!builder_) return E_FAIL;
    return builder_->AddFilter(filter, name);
}

// An id that is neither "In" nor "Input" counts as an output in the fallback, so a mistyped id can
// still yield a pin.
ComPtr<IPin> FindPin(IBaseFilter* filter, const wchar_t* id) {
    ComPtr<IPin> pin;
    if (filter->FindPin(id, pin.Put()) == S_OK) return pin;
    // Wine's filters name their pins differently from ours: fall back to direction.
    const PIN_DIRECTION wanted = (std::wcscmp(id, L"In") == 0 || std::wcscmp(id, L"Input") == 0) ? PINDIR_INPUT : PINDIR_OUTPUT;
    return ::FirstPin(filter, wanted);
}

HRESULT Graph::Connect(IBaseFilter* from, const wchar_t* fromPin, IBaseFilter* to, const wchar_t* toPin) {
    ComPtr<IPin> out = FindPin(from, fromPin);
    ComPtr<IPin> in = FindPin(to, toPin);
    if (!out || !in) return VFW_E_NOT_FOUND;
    // ConnectDirect puts no converter between the pins, and the null type leaves them to agree on
    // one.
    return builder_->ConnectDirect(out.Get(), in.Get(), nullptr);
}

ComPtr<IBaseFilter> Graph::AddGrabberChain(GrabberCallback* callback, IBaseFilter* upstream) {
    ComPtr<IBaseFilter> grabber;
    ComPtr<IBaseFilter> renderer;
    CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.PutVoid());
    CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid());
    if (!grabber || !renderer) return nullptr;
    ComPtr<ISampleGrabber> control = grabber.As<ISampleGrabber>();
    AM_MEDIA_TYPE wanted{};
    wanted.majortype = MEDIATYPE_Video;
    wanted.subtype = MEDIASUBTYPE_RGB24;
    control->SetMediaType(&wanted);
    control->SetBufferSamples(FALSE);
    control->SetOneShot(FALSE);
    // The 0 selects SampleCB, which sees the sample with its times and flags; BufferCB would get
    // bare bytes.
    control->SetCallback(callback, 0);
    if (FAILED(Add(grabber.Get(), L"Sample Grabber")) || FAILED(Add(renderer.Get(), L"Null Renderer"))) return nullptr;
    // The grabber's output takes the type of its input, so the input connects first.
    if (FAILED(Connect(upstream, L"Out", grabber.Get(), L"In"))) return nullptr;
    if (FAILED(Connect(grabber.Get(), L"Out", renderer.Get(), L"In"))) return nullptr;
    return grabber;
}

HRESULT Graph::RunUnclocked() {
    ComPtr<IMediaFilter> media = builder_.As<IMediaFilter>();
    // Without a clock the renderer does not wait for presentation times. This has to happen while
    // the graph is stopped, hence before Run.
    if (media) media->SetSyncSource(nullptr);
    return control_->Run();
}

HRESULT Graph::Stop() {
    return control_->Stop();
}

// Events with other codes are taken from the queue and dropped, so a test that needs two events
// must wait for them in the order they come.
bool Graph::WaitForEvent(long code, DWORD milliseconds, LONG_PTR* first) {
    const DWORD deadline = GetTickCount() + milliseconds;
    for (;;) {
        long got = 0;
        LONG_PTR one = 0;
        LONG_PTR two = 0;
        const DWORD now = GetTickCount();
        const DWORD wait = now >= deadline ? 0 : deadline - now;
        if (events_->GetEvent(&got, &one, &two, wait > 100 ? 100 : wait) == S_OK) {
            // Freed before first is filled in, so first suits events whose parameter is a plain
            // number, such as EC_COMPLETE.
            events_->FreeEventParams(got, one, two);
            if (got == code) {
                if (first != nullptr) *first = one;
                return true;
            }
        } else if (GetTickCount() >= deadline) {
            return false;
        }
    }
}

}  // namespace TestSupport
