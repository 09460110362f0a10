// The graph that plays a picture through the filter into a video window of ours: a file's source
// (or the built-in test picture) -> what the system needs to decode it -> the filter -> the
// system's video renderer, its window a child of ours. Stays open across files: the filter is
// handed from one graph to the next, so its settings and the pages on it stay.
#pragma once

#include "ComPtr.h"

#include <qedit.h>

#include <string>

class PlayerGraph {
public:
    PlayerGraph() = default;
    ~PlayerGraph();
    PlayerGraph(const PlayerGraph&) = delete;
    PlayerGraph& operator=(const PlayerGraph&) = delete;

    // Builds the graph for `file` (empty: the built-in test picture) through `filter`, the video
    // window a child of `owner`, graph events posted to `notify` as `message`. `tap`, when given,
    // sees every frame that leaves the filter (a Sample Grabber just before the renderer). Paused
    // on the first frame when it succeeds; a failure leaves no graph and says why in `error`.
    bool Open(const std::wstring& file, IBaseFilter* filter, HWND owner, HWND notify, UINT message,
              ISampleGrabberCB* tap, std::wstring& error);
    // Stops and takes every filter out, the video window given back first.
    void Close();
    bool IsOpen() const { return static_cast<bool>(graph_); }

    HRESULT Play();
    HRESULT Pause();
    bool Playing() const { return playing_; }
    // To a position in 100 ns units, clamped into the stream; paused or playing as it was.
    HRESULT Seek(REFERENCE_TIME position);
    // One frame on or back, paused.
    HRESULT Step(int frames);
    // The paused frame through the filter once more, as its settings are now.
    HRESULT ShowAgain() { return Step(0); }
    REFERENCE_TIME Position() const;
    REFERENCE_TIME Duration() const { return duration_; }
    REFERENCE_TIME FrameTime() const { return frameTime_; }
    long Width() const { return width_; }
    long Height() const { return height_; }
    // What the source was: the file as given, or the test picture's name.
    const std::wstring& SourceName() const { return sourceName_; }

    // Places the picture in `area` of the owner, as large as fits with its own shape.
    void PlaceVideo(const RECT& area);
    // Takes the events the graph posted: at the end of the stream it starts again from the
    // beginning when `loop` is set, else pauses there. False with `error` after a streaming error.
    bool HandleEvents(bool loop, std::wstring& error);

private:
    bool Build(const std::wstring& file, IBaseFilter* filter, ISampleGrabberCB* tap, std::wstring& error);
    HRESULT ConnectOutput(IBaseFilter* filter, ISampleGrabberCB* tap);

    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaSeeking> seeking_;
    ComPtr<IMediaEventEx> events_;
    ComPtr<IVideoWindow> window_;
    std::wstring sourceName_;
    REFERENCE_TIME duration_ = 0;
    REFERENCE_TIME frameTime_ = 400000;
    long width_ = 0;
    long height_ = 0;
    bool playing_ = false;
};

// The name of the built-in picture where the status line names a file.
extern const wchar_t kTestPictureName[];
