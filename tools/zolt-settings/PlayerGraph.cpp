/*
 * Builds a DirectShow graph around a filter that the caller owns and controls its playback. Open
 * clears any former graph, builds source, filter and renderer in that order, places the video
 * window and pauses on the first frame. The picture size, duration and frame time found while
 * building then drive placement, seeking and stepping. playing_ records the last state change that
 * succeeded, and Seek and HandleEvents depend on it. Graph events arrive as window messages, after
 * which HandleEvents must be called to empty the queue.
 */
#include "PlayerGraph.h"

#include "ErrorText.h"
#include "GraphParts.h"
#include "MediaType.h"
#include "TestPictureSource.h"

#include <algorithm>

EXTERN_C const CLSID CLSID_SampleGrabber;

// A namespace-scope const is local to its source file by default; the extern declaration in the
// header gives this one external linkage.
const wchar_t kTestPictureName[] = L"built-in test picture";

namespace {

// Every filter here changes state at once; the bound only keeps a stuck one from hanging the window.
constexpr LONG kStateTimeout = 5000;

HRESULT AddNew(IGraphBuilder* graph, REFCLSID classId, const wchar_t* name, ComPtr<IBaseFilter>& filter) {
    HRESULT hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
    if (SUCCEEDED(hr)) hr = graph->AddFilter(filter.Get(), name);
    return hr;
}

}  // namespace

PlayerGraph::~PlayerGraph() {
    Close();
}

bool PlayerGraph::Open(const std::wstring& file, IBaseFilter* filter, HWND owner, HWND notify, UINT message,
                       ISampleGrabberCB* tap, std::wstring& error) {
    // The filter may still sit in the previous graph, and a filter can belong to only one graph at
    // a time, so the old graph is taken down before Build adds it again.
    Close();
    if (!Build(file, filter, tap, error)) {
        // Build can fail with some filters already added, the caller's among them; Close removes
        // them so the filter can be used in a later attempt.
        Close();
        return false;
    }
    sourceName_ = file.empty() ? kTestPictureName : file;
    if (SUCCEEDED(graph_->QueryInterface(IID_IVideoWindow, window_.PutVoid()))) {
        window_->put_Owner(reinterpret_cast<OAHWND>(owner));
        window_->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
        // Keys and clicks on the picture reach the window, as they do everywhere else in it.
        window_->put_MessageDrain(reinterpret_cast<OAHWND>(notify));
        // In place before the first frame is painted: a renderer may not paint it again when moved.
        RECT area = {};
        GetClientRect(owner, &area);
        PlaceVideo(area);
        window_->put_Visible(OATRUE);
    }
    events_->SetNotifyWindow(reinterpret_cast<OAHWND>(notify), message, 0);
    // Pausing makes the graph deliver the first frame without running the clock. It comes after
    // the window is placed and the notification is set, so neither the first frame nor an early
    // event is missed.
    const HRESULT hr = Pause();
    if (FAILED(hr)) {
        error = L"the graph cannot start: " + HResultText(hr);
        Close();
        return false;
    }
    return true;
}

bool PlayerGraph::Build(const std::wstring& file, IBaseFilter* filter, ISampleGrabberCB* tap, std::wstring& error) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  graph_.PutVoid());
    if (SUCCEEDED(hr)) hr = graph_->QueryInterface(IID_IMediaControl, control_.PutVoid());
    if (SUCCEEDED(hr)) hr = graph_->QueryInterface(IID_IMediaSeeking, seeking_.PutVoid());
    if (SUCCEEDED(hr)) hr = graph_->QueryInterface(IID_IMediaEventEx, events_.PutVoid());
    if (FAILED(hr)) {
        error = L"cannot build a DirectShow graph: " + HResultText(hr);
        return false;
    }

    ComPtr<IPin> video;
    if (file.empty()) {
        ComPtr<IBaseFilter> source;
        ComPtr<IBaseFilter> splitter;
        hr = CreateTestPictureSource(source);
        if (SUCCEEDED(hr)) hr = graph_->AddFilter(source.Get(), kTestPictureSourceName);
        if (SUCCEEDED(hr)) hr = AddNew(graph_.Get(), CLSID_AviSplitter, L"AVI Splitter", splitter);
        if (SUCCEEDED(hr)) {
            ComPtr<IPin> out = FirstPin(source.Get(), PINDIR_OUTPUT);
            ComPtr<IPin> in = FirstPin(splitter.Get(), PINDIR_INPUT);
            // ConnectDirect joins exactly these two pins and adds no filters between them.
            hr = out && in ? graph_->ConnectDirect(out.Get(), in.Get(), nullptr) : E_UNEXPECTED;
        }
        if (SUCCEEDED(hr)) video = FirstPin(splitter.Get(), PINDIR_OUTPUT);
        if (FAILED(hr) || !video) {
            // hr can still be a success code when the splitter offered no output pin, so that case
            // gets an error code of its own for the text.
            error = L"the test picture cannot be read: " + HResultText(FAILED(hr) ? hr : VFW_E_NOT_FOUND);
            return false;
        }
    } else {
        ComPtr<IBaseFilter> source;
        hr = graph_->AddSourceFilter(file.c_str(), L"Source", source.Put());
        if (FAILED(hr)) {
            error = L"cannot open " + file + L": " + HResultText(hr);
            return false;
        }
        video = FirstPin(source.Get(), PINDIR_OUTPUT);
    }

    hr = graph_->AddFilter(filter, L"ZOLT Video Unsharp Mask Filter");
    if (FAILED(hr)) {
        error = L"cannot add the filter to the graph: " + HResultText(hr);
        return false;
    }
    ComPtr<IPin> in = FirstPin(filter, PINDIR_INPUT);
    // Intelligent connect: whatever splitter and decoder the system has for the file, to RGB24.
    hr = video && in ? graph_->Connect(video.Get(), in.Get()) : VFW_E_NOT_FOUND;
    if (FAILED(hr)) {
        error = L"no video of " + (file.empty() ? std::wstring(kTestPictureName) : file) +
                L" could be connected to the filter's input as RGB24: " + HResultText(hr);
        return false;
    }
    MediaType type;
    AM_MEDIA_TYPE connected{};
    if (SUCCEEDED(in->ConnectionMediaType(&connected))) {
        type.Set(connected);
        FreeMediaType(connected);
    }
    if (const VIDEOINFOHEADER* info = VideoInfo(type.Get())) {
        width_ = info->bmiHeader.biWidth;
        // A negative biHeight marks a top-down bitmap: -480 is stored as 480, since PlaceVideo
        // needs a positive height.
        height_ = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
        // A stream that gives no frame time keeps the default of 400000 units of 100 ns, which is
        // 40 ms or 25 frames a second. frameTime_ must stay above zero because Step divides by it.
        if (info->AvgTimePerFrame > 0) frameTime_ = info->AvgTimePerFrame;
    }

    hr = ConnectOutput(filter, tap);
    if (FAILED(hr)) {
        error = L"the filter's output could not be connected to a video renderer: " + HResultText(hr);
        return false;
    }
    LONGLONG duration = 0;
    // When the length cannot be read duration_ stays 0, and Seek then clamps every position to the
    // beginning.
    if (SUCCEEDED(seeking_->GetDuration(&duration))) duration_ = duration;
    return true;
}

HRESULT PlayerGraph::ConnectOutput(IBaseFilter* filter, ISampleGrabberCB* tap) {
    ComPtr<IPin> out = FirstPin(filter, PINDIR_OUTPUT);
    if (!out) return VFW_E_NOT_FOUND;
    HRESULT hr = S_OK;
    if (tap != nullptr) {
        ComPtr<IBaseFilter> grabber;
        hr = AddNew(graph_.Get(), CLSID_SampleGrabber, L"Frames shown", grabber);
        ComPtr<ISampleGrabber> control;
        if (SUCCEEDED(hr)) hr = grabber->QueryInterface(IID_ISampleGrabber, control.PutVoid());
        if (SUCCEEDED(hr)) {
            AM_MEDIA_TYPE rgb = {};
            rgb.majortype = MEDIATYPE_Video;
            rgb.subtype = MEDIASUBTYPE_RGB24;
            rgb.formattype = FORMAT_VideoInfo;
            // Set before the pins are joined, because the grabber uses this type to decide which
            // connection to accept.
            hr = control->SetMediaType(&rgb);
        }
        if (SUCCEEDED(hr)) hr = control->SetBufferSamples(FALSE);
        // 0 selects the SampleCB method of the callback, which receives the media sample itself; 1
        // would select BufferCB. With buffering off, the grabber keeps no copy of its own.
        if (SUCCEEDED(hr)) hr = control->SetCallback(tap, 0);
        ComPtr<IPin> in = FirstPin(grabber.Get(), PINDIR_INPUT);
        if (SUCCEEDED(hr)) hr = in ? graph_->ConnectDirect(out.Get(), in.Get(), nullptr) : VFW_E_NOT_FOUND;
        if (FAILED(hr)) return hr;
        // From here the grabber's output takes the place of the filter's, so the rendering below
        // is the same with or without a tap.
        out = FirstPin(grabber.Get(), PINDIR_OUTPUT);
    }
    hr = graph_->Render(out.Get());
    if (SUCCEEDED(hr)) return hr;
    // The system's default renderer may have no RGB24 surface; the plain Video Renderer takes it.
    ComPtr<IBaseFilter> renderer;
    HRESULT fallback = AddNew(graph_.Get(), CLSID_VideoRenderer, L"Video Renderer", renderer);
    ComPtr<IPin> in = FirstPin(renderer.Get(), PINDIR_INPUT);
    if (SUCCEEDED(fallback)) fallback = in ? graph_->Connect(out.Get(), in.Get()) : VFW_E_NOT_FOUND;
    // If both attempts fail, the caller gets the error of the first, from the default renderer.
    return SUCCEEDED(fallback) ? fallback : hr;
}

void PlayerGraph::Close() {
    if (!graph_) return;
    if (window_) {
        // The renderer's window must not outlive its place in ours.
        window_->put_Visible(OAFALSE);
        window_->put_MessageDrain(0);
        window_->put_Owner(0);
    }
    // No further event messages are posted to the window while the graph is being taken down.
    if (events_) events_->SetNotifyWindow(0, 0, 0);
    if (control_) {
        control_->Stop();
        OAFilterState state;
        // Stop may return before the filters have stopped, so this waits for the change, up to
        // kStateTimeout, before they are removed.
        control_->GetState(kStateTimeout, &state);
    }
    // Every filter out, ours too, so that the next graph can take it.
    RemoveAllFilters(graph_.Get());
    window_ = nullptr;
    events_ = nullptr;
    seeking_ = nullptr;
    control_ = nullptr;
    graph_ = nullptr;
    sourceName_.clear();
    duration_ = 0;
    frameTime_ = 400000;
    width_ = height_ = 0;
    playing_ = false;
}

HRESULT PlayerGraph::Play() {
    if (!control_) return VFW_E_WRONG_STATE;
    const HRESULT hr = control_->Run();
    // S_FALSE from Run means that some filters are still changing state; it is a success code and
    // counts as playing.
    if (SUCCEEDED(hr)) playing_ = true;
    return hr;
}

HRESULT PlayerGraph::Pause() {
    if (!control_) return VFW_E_WRONG_STATE;
    HRESULT hr = control_->Pause();
    // S_FALSE means the pause is still under way, so GetState waits for it, at most 5000 ms. A
    // graph still in transition after that is treated as paused rather than failed.
    if (hr == S_FALSE) {
        OAFilterState state;
        hr = control_->GetState(kStateTimeout, &state);
        if (hr == VFW_S_STATE_INTERMEDIATE) hr = S_OK;
    }
    if (SUCCEEDED(hr)) playing_ = false;
    return hr;
}

HRESULT PlayerGraph::Seek(REFERENCE_TIME position) {
    if (!seeking_) return VFW_E_WRONG_STATE;
    // The last position allowed is one frame before the end, so that a frame is left to show. For
    // 10 s at 40 ms a frame that is 100,000,000 - 400,000 = 99,600,000. A stream no longer than
    // one frame gives 0.
    const REFERENCE_TIME last = duration_ > frameTime_ ? duration_ - frameTime_ : 0;
    position = std::clamp<REFERENCE_TIME>(position, 0, last);
    LONGLONG at = position;
    // Only the current position is set; the stop position stays as it is.
    HRESULT hr = seeking_->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (SUCCEEDED(hr) && !playing_) {
        // Paused, the frame sought is shown once the graph has it.
        OAFilterState state;
        control_->GetState(kStateTimeout, &state);
    }
    return hr;
}

HRESULT PlayerGraph::Step(int frames) {
    if (!seeking_) return VFW_E_WRONG_STATE;
    const REFERENCE_TIME from = Position();
    HRESULT hr = playing_ ? Pause() : S_OK;
    if (FAILED(hr)) return hr;
    // From the start of the frame now shown, whatever the clock said within it.
    const REFERENCE_TIME frame = (from + frameTime_ / 2) / frameTime_;
    // With 400000 a frame, a position of 790,000 gives frame 2, and Step(1) seeks to 1,200,000.
    // Step(0) seeks to 800,000, which sends that frame through the filter again. A step back from
    // frame 0 gives a negative position, which Seek clamps to 0.
    return Seek((frame + frames) * frameTime_);
}

REFERENCE_TIME PlayerGraph::Position() const {
    LONGLONG position = 0;
    if (!seeking_ || FAILED(seeking_->GetCurrentPosition(&position))) return 0;
    return position;
}

void PlayerGraph::PlaceVideo(const RECT& area) {
    // Without a known picture size the shape cannot be computed, and the divisions below need both
    // values above zero. The window then stays where it was.
    if (!window_ || width_ <= 0 || height_ <= 0) return;
    const long areaWidth = area.right - area.left;
    const long areaHeight = area.bottom - area.top;
    if (areaWidth <= 0 || areaHeight <= 0) return;
    long width = areaWidth;
    // The full width is tried first. A 640x480 picture in an 800x450 area would be 600 high, too
    // much, so the height becomes 450 and the width 450 * 640 / 480 = 600, leaving 100 on each
    // side. The products are 64-bit because long has 32 bits on Windows.
    long height = static_cast<long>(static_cast<long long>(areaWidth) * height_ / width_);
    if (height > areaHeight) {
        height = areaHeight;
        width = static_cast<long>(static_cast<long long>(areaHeight) * width_ / height_);
    }
    window_->SetWindowPosition(area.left + (areaWidth - width) / 2, area.top + (areaHeight - height) / 2, width,
                               height);
}

bool PlayerGraph::HandleEvents(bool loop, std::wstring& error) {
    if (!events_) return true;
    bool ok = true;
    long code = 0;
    LONG_PTR first = 0, second = 0;
    // One window message may stand for several queued events, so the queue is read until it is
    // empty; the timeout of 0 means GetEvent does not wait.
    while (events_ && events_->GetEvent(&code, &first, &second, 0) == S_OK) {
        // Freeing releases what the parameters may point to. For the error events below, `first`
        // is an HRESULT rather than a pointer, so it can still be read afterwards.
        events_->FreeEventParams(code, first, second);
        if (code == EC_COMPLETE) {
            // An end reached while playing_ is false does not restart playback, even with `loop`
            // set.
            if (loop && playing_) {
                // Through Stop: a graph at its end may go on answering the end as its position,
                // seeks or not, until it is stopped.
                control_->Stop();
                // playing_ is still true after the direct Stop, so Seek does not wait for a paused
                // frame, and Play then starts the graph from the beginning.
                Seek(0);
                Play();
            } else {
                Pause();
            }
        } else if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
            error = L"playback stopped: " + HResultText(static_cast<HRESULT>(first));
            Pause();
            // The loop goes on, so later events are still taken and freed; with several errors,
            // the text of the last one remains.
            ok = false;
        }
    }
    return ok;
}
