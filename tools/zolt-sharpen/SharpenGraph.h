// The graph that sharpens one video file: File Source (Async) -> AVI Splitter (an uncompressed
// RGB24 AVI, frames as they are) or the system's decoder to RGB24 (anything else) -> Sample
// Grabber (counting frames, keeping one) -> the unsharp mask filter -> AVI Mux -> our stream sink
// on the output file. The same graph ending in a Null Renderer reads the frames of a file back.
#pragma once

#include "AviHeaders.h"
#include "ErrorText.h"
#include "FrameTap.h"
#include "MediaType.h"

#include <functional>
#include <string>

struct VideoFormat {
    int width = 0;
    int height = 0;  // biHeight as the splitter gives it: positive for bottom-up rows
    REFERENCE_TIME frameTime = 0;
    long frames = 0;  // from the stream's duration; 0 when unknown
    bool decoded = false;  // by the system's decoder, not read as uncompressed RGB24
};

class SharpenGraph {
public:
    SharpenGraph() = default;
    ~SharpenGraph();
    SharpenGraph(const SharpenGraph&) = delete;
    SharpenGraph& operator=(const SharpenGraph&) = delete;

    // Opens INPUT and checks its video; false with a one-line `error`.
    bool Open(const std::wstring& input, std::wstring& error);
    const VideoFormat& Format() const { return format_; }

    // Completes the graph through `filter` to `output`; `keep` is the frame to keep, or -1. The
    // first audio stream goes to the output too when `audio` is true and the mux takes it.
    bool Complete(IBaseFilter* filter, HANDLE output, long keep, bool audio, std::wstring& error);
    // What became of the input's audio, for the summary: "PCM 48000 Hz 2 ch kept", "none", ...
    const std::wstring& AudioOutcome() const { return audioOutcome_; }
    // One line naming an audio stream that could not be kept; empty when none was lost.
    const std::wstring& AudioWarning() const { return audioWarning_; }
    // Completes the graph to a Null Renderer, to read the frames of INPUT.
    bool CompleteForReading(long keep, std::wstring& error);

    // Runs to the end of the stream. `poll` is called about ten times a second with the frames
    // that have entered the filter so far and answers false to stop the run.
    bool Run(const std::function<bool(long)>& poll, std::wstring& error);

    std::vector<uint8_t> KeptFrame() const { return tap_ ? tap_->KeptFrame() : std::vector<uint8_t>{}; }
    long FramesDone() const { return tap_ ? tap_->Frames() : 0; }

private:
    bool OpenUncompressed(const std::wstring& input, std::wstring& error);
    bool OpenDecoded(const std::wstring& input, const AviStream& video, std::wstring& error);
    // Connects a Sample Grabber to the splitter's video and hands out its output pin.
    HRESULT AddTap(long keep, ComPtr<IPin>& out);
    // The Sample Grabber that takes RGB24 video only, in the graph; its input not yet connected.
    HRESULT AddGrabber();
    LONGLONG FrameBytes() const;
    // The one line for a frame whose buffers do not fit in this process.
    std::wstring OutOfMemoryText() const;
    // Whether the frames the mux keeps can be had at all: its connection hides why it failed.
    bool MuxFramesFit() const;
    // Stops the graph so that no sample is on its way to the mux when the mux stops.
    HRESULT Stop();
    HRESULT Connect(IPin* out, IBaseFilter* to);
    // The first output pin of the filter reading the file that offers audio.
    ComPtr<IPin> FindAudio() const;
    void KeepAudio(IBaseFilter* mux, bool wanted);
    HRESULT ConnectFrom(IBaseFilter* from, IBaseFilter* to);

    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
    ComPtr<IBaseFilter> source_;
    ComPtr<IBaseFilter> splitter_;
    ComPtr<IPin> video_;
    ComPtr<IBaseFilter> grabber_;
    MediaType type_;
    std::wstring audioOutcome_ = L"none";
    std::wstring audioWarning_;
    ComPtr<FrameTap> tap_;
    VideoFormat format_;
};
