/*
 * Builds and runs a DirectShow graph that carries a file's video as RGB24 through a counting
 * Sample Grabber, then either through the sharpening filter and the AVI Mux into a file, or into a
 * Null Renderer. Open goes first and fixes the source, the frame format and video_, the pin the
 * frames come from; Complete or CompleteForReading then attaches the rest, and Run plays it to the
 * end. Uncompressed 24-bit input is wired pin by pin, other input is left to intelligent connect.
 * splitter_ is kept because Stop has to end its thread first.
 */
#include "SharpenGraph.h"

#include "AviHeaders.h"
#include "ErrorText.h"
#include "GraphParts.h"
#include "MediaType.h"
#include "StreamSink.h"

#include <errors.h>
#include <mmreg.h>

#include <climits>
#include <cstdio>
#include <cwchar>
#include <cwctype>

EXTERN_C const CLSID CLSID_SampleGrabber;
EXTERN_C const CLSID CLSID_NullRenderer;

namespace {

// Every filter here changes state at once; the bound only keeps a stuck one from hanging the run.
constexpr LONG kStateTimeout = 10000;

// Wine's AVI Mux commits this many frames of its own when its input connects, and answers a
// failure to get them as no acceptable types.
constexpr long kMuxFrames = 32;

// The first media type a pin offers.
bool PreferredType(IPin* pin, MediaType& type) {
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.Put()))) return false;
    AM_MEDIA_TYPE* first = nullptr;
    // The enumerator allocates the type and its format block, and DeleteMediaType below frees
    // both.
    if (types->Next(1, &first, nullptr) != S_OK || first == nullptr) return false;
    type.Set(*first);
    DeleteMediaType(first);
    return true;
}

// The AVI file's first video stream; false when the file is no AVI file or has no video.
bool FindAviVideo(const std::wstring& path, AviStream& video) {
    std::vector<AviStream> streams;
    // Compared with S_OK because S_FALSE, the answer for a file that is no AVI file, would pass
    // SUCCEEDED.
    if (ReadAviStreams(path, streams) != S_OK) return false;
    const AviStream* first = FirstVideo(streams);
    // Copied, since `first` points into a vector that ends with this call. Without a video stream
    // `video` keeps its zeros, by which OpenDecoded knows that it has no name for the video.
    if (first != nullptr) video = *first;
    return first != nullptr;
}

// "PCM 48000 Hz 2 ch", or the format tag of other audio.
std::wstring DescribeAudio(const AM_MEDIA_TYPE& type) {
    // The size and pointer are checked before the block is read as a WAVEFORMATEX; a type that
    // fails is named by its subtype GUID instead.
    if (type.formattype != FORMAT_WaveFormatEx || type.cbFormat < sizeof(WAVEFORMATEX) || !type.pbFormat) {
        wchar_t subtype[64] = {};
        StringFromGUID2(type.subtype, subtype, 64);
        return std::wstring(L"subtype ") + subtype;
    }
    const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    std::wstring name;
    if (wave->wFormatTag == WAVE_FORMAT_PCM || wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        name = L"PCM";
    } else {
        wchar_t tag[24] = {};
        // A tag of 85 at 44100 Hz in stereo, for example, ends up as "format 0x0055 44100 Hz 2
        // ch".
        std::swprintf(tag, 24, L"format 0x%04X", static_cast<unsigned>(wave->wFormatTag));
        name = tag;
    }
    return name + L" " + std::to_wstring(wave->nSamplesPerSec) + L" Hz " + std::to_wstring(wave->nChannels) + L" ch";
}

// Both ways of opening a file end with this test, so later code can use the VIDEOINFOHEADER of
// type_ without a null check. A negative biHeight (top-down rows) passes; only zero is refused.
bool IsRgb24(const AM_MEDIA_TYPE& type) {
    const VIDEOINFOHEADER* info = VideoInfo(type);
    return type.subtype == MEDIASUBTYPE_RGB24 && info != nullptr && info->bmiHeader.biBitCount == 24 &&
           info->bmiHeader.biCompression == BI_RGB && info->bmiHeader.biWidth > 0 && info->bmiHeader.biHeight != 0;
}

}  // namespace

SharpenGraph::~SharpenGraph() {
    Stop();
    // The splitter frees its output pins when its input disconnects, references or not.
    video_ = nullptr;
    RemoveAllFilters(graph_.Get());
}

HRESULT SharpenGraph::Stop() {
    if (!control_) return S_OK;
    OAFilterState state = State_Stopped;
    // A state still in transition is reported by a success code other than S_OK, hence the exact
    // comparison. An already stopped graph returns here, so the destructor can call Stop again
    // after Run.
    if (control_->GetState(kStateTimeout, &state) == S_OK && state == State_Stopped) return S_OK;
    // The graph stops its filters from the sink up, and Wine's AVI Mux takes a sample that arrives
    // after its Stop and writes it through the stream it has already let go: the splitter's
    // streaming thread, which carries every sample through the filter to the mux, ends first. From
    // a running graph Stop would pause the splitter again, and start that thread anew: pause first.
    control_->Pause();
    // Pause may return before the filters have paused; this waits for them, for the time limit at
    // most, before the splitter is stopped by itself.
    control_->GetState(kStateTimeout, &state);
    if (splitter_) splitter_->Stop();
    const HRESULT hr = control_->Stop();
    control_->GetState(kStateTimeout, &state);
    return hr;
}

// Connects exactly these two filters: ConnectDirect never inserts a converter or decoder, so a
// mismatch of types comes back as a failure.
HRESULT SharpenGraph::Connect(IPin* out, IBaseFilter* to) {
    ComPtr<IPin> in = FirstPin(to, PINDIR_INPUT, true);
    if (!in) return VFW_E_NOT_FOUND;
    return graph_->ConnectDirect(out, in.Get(), nullptr);
}

HRESULT SharpenGraph::ConnectFrom(IBaseFilter* from, IBaseFilter* to) {
    ComPtr<IPin> out = FirstPin(from, PINDIR_OUTPUT, true);
    if (!out) return VFW_E_NOT_FOUND;
    return Connect(out.Get(), to);
}

bool SharpenGraph::Open(const std::wstring& input, std::wstring& error) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  graph_.PutVoid());
    if (SUCCEEDED(hr)) {
        control_ = graph_.As<IMediaControl>();
        events_ = graph_.As<IMediaEventEx>(IID_IMediaEventEx);
        if (!control_ || !events_) hr = E_NOINTERFACE;
    }
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source_.PutVoid());
    }
    if (SUCCEEDED(hr)) hr = graph_->AddFilter(source_.Get(), L"File Source (Async)");
    if (SUCCEEDED(hr)) {
        ComPtr<IFileSourceFilter> file = source_.As<IFileSourceFilter>();
        hr = file ? file->Load(input.c_str(), nullptr) : E_NOINTERFACE;
    }
    if (FAILED(hr)) {
        error = L"cannot build the graph: " + HResultText(hr);
        return false;
    }
    AviStream video;
    // Only a file whose own header says 24-bit BI_RGB takes the direct path. A file that is no AVI
    // file, or whose headers show no video, goes to OpenDecoded, which may still find a decoder.
    const bool exact = FindAviVideo(input, video) && video.compression == BI_RGB && video.bits == 24;
    if (!(exact ? OpenUncompressed(input, error) : OpenDecoded(input, video, error))) return false;

    // Not null: both paths return true only after IsRgb24 has accepted type_.
    const VIDEOINFOHEADER* info = VideoInfo(type_.Get());
    format_.width = info->bmiHeader.biWidth;
    format_.height = info->bmiHeader.biHeight;
    format_.frameTime = info->AvgTimePerFrame;
    format_.decoded = !exact;
    ComPtr<IMediaSeeking> seeking = video_.As<IMediaSeeking>();
    LONGLONG duration = 0;
    if (seeking && format_.frameTime > 0 && SUCCEEDED(seeking->GetDuration(&duration)) && duration > 0) {
        // Adding half a frame rounds to the nearest count. With 400000 units a frame, a duration
        // of 3999999 gives 4199999 / 400000 = 10, where plain division would give 9. When the
        // duration is unknown, frames keeps its earlier value.
        format_.frames = static_cast<long>((duration + format_.frameTime / 2) / format_.frameTime);
    }
    return true;
}

bool SharpenGraph::OpenUncompressed(const std::wstring& input, std::wstring& error) {
    HRESULT hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  splitter_.PutVoid());
    if (SUCCEEDED(hr)) hr = graph_->AddFilter(splitter_.Get(), L"AVI Splitter");
    if (FAILED(hr)) {
        error = L"cannot build the graph: " + HResultText(hr);
        return false;
    }
    hr = ConnectFrom(source_.Get(), splitter_.Get());
    if (FAILED(hr)) {
        error = input + L" is not a readable AVI file: " + HResultText(hr);
        return false;
    }

    ComPtr<IEnumPins> pins;
    splitter_->EnumPins(pins.Put());
    IPin* candidate = nullptr;
    while (pins && !video_ && pins->Next(1, &candidate, nullptr) == S_OK) {
        // Next hands over a reference with each pin; the adopting pointer releases it, also for
        // the pins that are passed over.
        ComPtr<IPin> pin = ComPtr<IPin>::Adopt(candidate);
        PIN_DIRECTION direction;
        // The type is read straight into type_, which pins that are passed over may overwrite. The
        // loop ends at the first video pin, so type_ then belongs to video_.
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT &&
            PreferredType(pin.Get(), type_) && type_.Get().majortype == MEDIATYPE_Video) {
            video_ = pin;
        }
    }
    if (!video_) {
        error = input + L" has no video stream";
        return false;
    }
    // The file's header already said RGB24, but the frames will have the type the splitter offers,
    // so that is what must pass.
    if (!IsRgb24(type_.Get())) {
        const VIDEOINFOHEADER* info = VideoInfo(type_.Get());
        // Without a usable video header the subtype has to name the format: for FourCC formats the
        // first field of the GUID is the FourCC.
        error = CannotDecode(input, DescribeVideo(info != nullptr ? info->bmiHeader.biCompression
                                                                  : type_.Get().subtype.Data1,
                                                  info != nullptr ? info->bmiHeader.biBitCount : WORD{0}));
        return false;
    }
    return true;
}

bool SharpenGraph::OpenDecoded(const std::wstring& input, const AviStream& video, std::wstring& error) {
    // The grabber takes RGB24 only, so that intelligent connect finds the system's decoder for it.
    const HRESULT hr = AddGrabber();
    if (FAILED(hr)) {
        error = L"cannot build the graph: " + HResultText(hr);
        return false;
    }
    const std::wstring what = video.type != 0 ? DescribeVideo(video.compression, video.bits) : std::wstring();
    ComPtr<IPin> out = FirstPin(source_.Get(), PINDIR_OUTPUT, true);
    ComPtr<IPin> in = FirstPin(grabber_.Get(), PINDIR_INPUT, true);
    // Unlike ConnectDirect, Connect may add filters between the two pins, here a splitter and a
    // decoder where they are needed.
    if (!out || !in || FAILED(graph_->Connect(out.Get(), in.Get()))) {
        error = CannotDecode(input, what);
        return false;
    }
    AM_MEDIA_TYPE connected{};
    if (FAILED(in->ConnectionMediaType(&connected))) {
        error = CannotDecode(input, what);
        return false;
    }
    // The type that was agreed on replaces any guess from the file's headers. ConnectionMediaType
    // allocates the format block, so it is freed once type_ is set.
    type_.Set(connected);
    FreeMediaType(connected);
    if (!IsRgb24(type_.Get())) {
        error = CannotDecode(input, what);
        return false;
    }
    // The pin feeding the grabber takes the place that the splitter's video pin has on the direct
    // path; Open asks it for the duration.
    in->ConnectedTo(video_.Put());
    // The filter that reads the file runs the streaming thread that Stop must end first.
    ComPtr<IPin> reader;
    PIN_INFO pin{};
    // QueryPinInfo returns the filter with a reference, which splitter_ takes over. If this fails,
    // splitter_ stays null, and Stop and FindAudio do without it.
    if (out->ConnectedTo(reader.Put()) == S_OK && SUCCEEDED(reader->QueryPinInfo(&pin)) && pin.pFilter) {
        splitter_ = ComPtr<IBaseFilter>::Adopt(pin.pFilter);
    }
    return true;
}

LONGLONG SharpenGraph::FrameBytes() const {
    // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15, and (15 + 3) & ~3 = 16. The
    // 3LL makes the product 64-bit, so a large width does not overflow.
    const LONGLONG stride = (format_.width * 3LL + 3) & ~3LL;
    return stride * (format_.height < 0 ? -static_cast<LONGLONG>(format_.height) : format_.height);
}

std::wstring SharpenGraph::OutOfMemoryText() const {
    const int height = format_.height < 0 ? -format_.height : format_.height;
    std::wstring text = L"not enough memory for the graph's buffers of a " + std::to_wstring(format_.width) + L"x" +
                        std::to_wstring(height) + L" frame: use ";
    text += sizeof(void*) == 4 ? L"the 64-bit zolt-sharpen, or a smaller frame" : L"a smaller frame";
    return text;
}

// Tells a lack of memory from other reasons for a failed mux connection, by trying to commit the
// same buffers. False means that they do not fit.
bool SharpenGraph::MuxFramesFit() const {
    const LONGLONG bytes = FrameBytes();
    // An allocator of more than LONG_MAX bytes in all fails, in a 64-bit process too.
    if (bytes > LONG_MAX / kMuxFrames) return false;
    ComPtr<IMemAllocator> allocator;
    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                allocator.PutVoid()))) {
        // When the trial itself cannot be made it proves nothing; true lets Complete report the
        // original error.
        return true;
    }
    ALLOCATOR_PROPERTIES wanted{kMuxFrames, static_cast<LONG>(bytes), 1, 0};
    ALLOCATOR_PROPERTIES granted{};
    if (FAILED(allocator->SetProperties(&wanted, &granted))) return true;
    const HRESULT hr = allocator->Commit();
    allocator->Decommit();
    return hr != E_OUTOFMEMORY;
}

bool SharpenGraph::Complete(IBaseFilter* filter, HANDLE output, long keep, bool audio, std::wstring& error) {
    // Sets the error and returns false, so each failing step can leave in one statement. Running
    // out of memory gets its own advice whatever the step was.
    const auto fail = [&](const wchar_t* step, HRESULT hr) {
        error = hr == E_OUTOFMEMORY ? OutOfMemoryText() : std::wstring(L"cannot ") + step + L": " + HResultText(hr);
        return false;
    };
    ComPtr<IPin> tapOut;
    HRESULT hr = AddTap(keep, tapOut);
    if (FAILED(hr)) return fail(L"connect a Sample Grabber to the splitter", hr);
    if (FAILED(hr = graph_->AddFilter(filter, L"ZOLT Video Unsharp Mask Filter"))) {
        return fail(L"add the filter to the graph", hr);
    }
    if (FAILED(hr = Connect(tapOut.Get(), filter))) return fail(L"connect the filter's input", hr);

    // AVI Mux takes its allocator from the pin before it, so the filter itself feeds it.
    ComPtr<IBaseFilter> mux;
    hr = CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, mux.PutVoid());
    if (FAILED(hr)) return fail(L"create the AVI Mux", hr);
    if (FAILED(hr = graph_->AddFilter(mux.Get(), L"AVI Mux"))) return fail(L"add the AVI Mux", hr);
    ComPtr<IConfigInterleaving> interleaving = mux.As<IConfigInterleaving>();
    if (!interleaving) return fail(L"configure the AVI Mux", E_NOINTERFACE);
    if (FAILED(hr = interleaving->put_Mode(INTERLEAVE_FULL))) return fail(L"configure the AVI Mux", hr);
    // The multiplexer reconnects its inputs when its output connects, and Wine's cannot do that
    // with a connected input: the output goes first.
    ComPtr<IBaseFilter> sink = StreamSink::Create(output);
    if (FAILED(hr = graph_->AddFilter(sink.Get(), L"Output file"))) return fail(L"add the output sink", hr);
    if (FAILED(hr = ConnectFrom(mux.Get(), sink.Get()))) return fail(L"connect the output sink", hr);
    if (FAILED(hr = ConnectFrom(filter, mux.Get()))) {
        // The mux hides a failed allocation behind another error, so MuxFramesFit decides which of
        // the two is reported.
        return fail(L"connect the AVI Mux", MuxFramesFit() ? hr : E_OUTOFMEMORY);
    }
    // Comes after the video, which so takes the mux's first input. Audio that cannot be connected
    // is not a failure: KeepAudio records the outcome and the output goes on with the video.
    KeepAudio(mux.Get(), audio);
    return true;
}

ComPtr<IPin> SharpenGraph::FindAudio() const {
    if (!splitter_) return nullptr;
    ComPtr<IEnumPins> pins;
    if (FAILED(splitter_->EnumPins(pins.Put()))) return nullptr;
    IPin* candidate = nullptr;
    while (pins->Next(1, &candidate, nullptr) == S_OK) {
        ComPtr<IPin> pin = ComPtr<IPin>::Adopt(candidate);
        PIN_DIRECTION direction;
        // A fresh type for each pin, so that type_, which describes the video, stays untouched.
        MediaType type;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT &&
            PreferredType(pin.Get(), type) && type.Get().majortype == MEDIATYPE_Audio) {
            return pin;
        }
    }
    return nullptr;
}

void SharpenGraph::KeepAudio(IBaseFilter* mux, bool wanted) {
    ComPtr<IPin> audio = FindAudio();
    if (!audio) return;
    if (!wanted) {
        audioOutcome_ = L"dropped (--no-audio)";
        return;
    }
    MediaType offered;
    // Read before connecting, because the warning has to name the audio as the file offers it. The
    // message for kept audio uses the connected type instead, which is PCM when a decoder was put
    // in between.
    PreferredType(audio.Get(), offered);
    // The mux adds an input each time one connects: the free one is the audio's.
    ComPtr<IPin> in = FirstPin(mux, PINDIR_INPUT, true);
    // Intelligent connect, so that the system's decoder turns compressed audio into PCM.
    const HRESULT hr = in ? graph_->Connect(audio.Get(), in.Get()) : VFW_E_NOT_FOUND;
    AM_MEDIA_TYPE connected{};
    if (SUCCEEDED(hr) && SUCCEEDED(in->ConnectionMediaType(&connected))) {
        audioOutcome_ = DescribeAudio(connected) + L" kept";
        FreeMediaType(connected);
        return;
    }
    audioOutcome_ = L"dropped (cannot be kept)";
    audioWarning_ = L"warning: the " + DescribeAudio(offered.Get()) + L" audio cannot be kept in the output (" +
                    HResultText(hr) + L" from the AVI Mux); the output holds the video only";
}

// The alternative to Complete when only frames are wanted: the Null Renderer discards every
// sample, after the tap has counted it and copied frame `keep`.
bool SharpenGraph::CompleteForReading(long keep, std::wstring& error) {
    ComPtr<IPin> tapOut;
    HRESULT hr = AddTap(keep, tapOut);
    ComPtr<IBaseFilter> renderer;
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              renderer.PutVoid());
    }
    if (SUCCEEDED(hr)) hr = graph_->AddFilter(renderer.Get(), L"Null Renderer");
    if (SUCCEEDED(hr)) hr = Connect(tapOut.Get(), renderer.Get());
    if (FAILED(hr)) {
        error = L"cannot build a graph to read frames: " + HResultText(hr);
        return false;
    }
    return true;
}

HRESULT SharpenGraph::AddGrabber() {
    HRESULT hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  grabber_.PutVoid());
    if (FAILED(hr)) return hr;
    ComPtr<ISampleGrabber> control = grabber_.As<ISampleGrabber>();
    if (!control) return E_NOINTERFACE;
    AM_MEDIA_TYPE wanted{};
    wanted.majortype = MEDIATYPE_Video;
    wanted.subtype = MEDIASUBTYPE_RGB24;
    wanted.formattype = FORMAT_VideoInfo;
    // Has to be set before the grabber is connected, since it limits the types its input accepts.
    if (FAILED(hr = control->SetMediaType(&wanted))) return hr;
    return graph_->AddFilter(grabber_.Get(), L"Frame counter");
}

HRESULT SharpenGraph::AddTap(long keep, ComPtr<IPin>& out) {
    tap_ = FrameTap::Create(keep);
    HRESULT hr = S_OK;
    // A decoded input has its grabber connected already; the AVI Splitter's video gets one here.
    if (!grabber_) {
        if (FAILED(hr = AddGrabber())) return hr;
        if (FAILED(hr = Connect(video_.Get(), grabber_.Get()))) return hr;
    }
    ComPtr<ISampleGrabber> control = grabber_.As<ISampleGrabber>();
    if (!control) return E_NOINTERFACE;
    // The grabber needs no copy of its own, as the tap sees each sample in its callback. One-shot
    // mode would end the stream after the first sample.
    control->SetBufferSamples(FALSE);
    control->SetOneShot(FALSE);
    // Method 0 selects SampleCB; 1 would select BufferCB.
    if (FAILED(hr = control->SetCallback(tap_.Get(), 0))) return hr;
    out = FirstPin(grabber_.Get(), PINDIR_OUTPUT, true);
    return out ? S_OK : VFW_E_NOT_FOUND;
}

bool SharpenGraph::Run(const std::function<bool(long)>& poll, std::wstring& error) {
    // No reference clock: frames go through as fast as the filter takes them.
    ComPtr<IMediaFilter> media = graph_.As<IMediaFilter>();
    if (media) media->SetSyncSource(nullptr);
    HRESULT hr = control_->Run();
    if (FAILED(hr)) {
        error = hr == E_OUTOFMEMORY ? OutOfMemoryText() : L"cannot run the graph: " + HResultText(hr);
        Stop();
        return false;
    }
    bool finished = false;
    bool stopped = false;
    while (!finished) {
        long code = 0;
        LONG_PTR first = 0;
        LONG_PTR second = 0;
        // Waits up to 100 ms for an event, so `poll` is called at least about ten times a second
        // even when the graph reports nothing.
        if (events_->GetEvent(&code, &first, &second, 100) == S_OK) {
            // Frees what the parameters may point to, such as the string of EC_ERRORABORTEX. For
            // the error events below `first` is a plain HRESULT and can still be read.
            events_->FreeEventParams(code, first, second);
            if (code == EC_COMPLETE) {
                finished = true;
            } else if (code == EC_ERRORABORT || code == EC_ERRORABORTEX || code == EC_STREAM_ERROR_STOPPED) {
                const HRESULT reason = static_cast<HRESULT>(first);
                error = reason == E_OUTOFMEMORY ? OutOfMemoryText()
                                                : L"the graph stopped with an error: " + HResultText(reason);
                stopped = true;
                break;
            } else if (code == EC_USERABORT) {
                error = L"the graph was stopped";
                stopped = true;
                break;
            }
        }
        // Also asked once after EC_COMPLETE, with the count reached by then. A false answer ends
        // the run without setting `error`, so the caller must know that it was its own `poll` that
        // stopped it.
        if (!poll(FramesDone())) {
            stopped = true;
            break;
        }
    }
    // The multiplexer writes its index and headers when it stops.
    hr = Stop();
    // Stop has run on this path too, so the filters no longer write to the output when the caller
    // discards it; the reason already in `error` is kept.
    if (stopped) return false;
    if (FAILED(hr)) {
        error = L"cannot finish the output: " + HResultText(hr);
        return false;
    }
    return true;
}
