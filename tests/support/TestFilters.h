// Small filters of our own for the graph tests, built on the same platform layer as the filter:
// a push source that delivers chosen frames on the caller's thread, and a sink that records what
// reaches it.
#pragma once

#include "BaseFilter.h"
#include "InputPin.h"
#include "MediaType.h"
#include "OutputPin.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace TestSupport {

// An RGB-family video type with a VIDEOINFOHEADER: width x height, rows padded to 4 bytes.
void MakeVideoType(MediaType& type, LONG width, LONG height, WORD bits = 24,
                   const GUID& subtype = MEDIASUBTYPE_RGB24, const GUID& format = FORMAT_VideoInfo);

struct SampleLabels {
    bool timeValid = true;
    bool stopValid = true;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool syncPoint = true;
    bool discontinuity = false;
    bool preroll = false;
    bool mediaTimeValid = false;
    LONGLONG mediaStart = 0;
    LONGLONG mediaStop = 0;
    DWORD streamId = AM_STREAM_MEDIA;
    const AM_MEDIA_TYPE* mediaType = nullptr;  // a type change carried by the sample
};

class PushSource : public BaseFilter {
public:
    // A new source offering `type` (copied); the caller holds the one reference.
    static ComPtr<IBaseFilter> Create(const AM_MEDIA_TYPE& type, PushSource** source);

    int GetPinCount() override { return 1; }
    BasePin* GetPin(int n) override;

    // Fills a buffer of the connection's allocator with `bytes` and delivers it downstream.
    // `delivered` (optional) receives the sample pointer, for identity checks.
    HRESULT Deliver(const std::vector<uint8_t>& bytes, const SampleLabels& labels,
                    IMediaSample** delivered = nullptr);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // Quality messages that came upstream to the source's pin.
    int QualityNotices() const { return qualityNotices_.load(); }

private:
    class Pin;
    explicit PushSource(const AM_MEDIA_TYPE& type);
    ~PushSource() override;

    MediaType type_;
    std::unique_ptr<Pin> pin_;
    std::atomic<int> qualityNotices_{0};
};

// What a sink saw of one sample.
struct ReceivedSample {
    std::vector<uint8_t> bytes;
    AM_SAMPLE2_PROPERTIES properties{};
    HRESULT timeResult = S_OK;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool syncPoint = false;
    bool discontinuity = false;
    bool preroll = false;
    HRESULT mediaTimeResult = S_OK;
    LONGLONG mediaStart = 0;
    LONGLONG mediaStop = 0;
    IMediaSample* pointer = nullptr;  // identity only; not a reference
    // The media type the sample carried, if any (filled in by the recording sink).
    bool typeChanged = false;
    VIDEOINFOHEADER carriedFormat{};
};

// The bytes, times and flags of a sample as it is now.
ReceivedSample Record(IMediaSample* sample);

// Ways the sink's own allocator can let a filter down when its buffers are renegotiated.
struct AllocatorFaults {
    long grantAtMost = 0;     // buffers granted hold at most this many bytes (0: what is asked)
    int failingCommits = 0;   // this many commits after a decommit fail, from the next one on
    HRESULT commitFailure = E_OUTOFMEMORY;
    long shortenBy = 0;       // buffers handed out state a size (GetSize) this much below theirs
};

class RecordingSink : public BaseFilter {
public:
    static ComPtr<IBaseFilter> Create(RecordingSink** sink);

    int GetPinCount() override { return 1; }
    BasePin* GetPin(int n) override;

    // While set, Receive waits until it is cleared (a frame held in flight downstream).
    void HoldSamples(bool hold);
    // Signalled when a sample has arrived.
    HANDLE SampleArrived() const { return arrived_.Get(); }
    // Allocator requirements the sink reports, and whether it offers its own allocator.
    void SetAllocatorOffer(bool offer, long buffers = 0, long bytes = 0);
    // Makes the sink's own allocator behave like a renderer that wants another layout: every
    // buffer it hands out from now on carries `type` (null: none), holds at least `bytes` and is
    // filled with kUntouched first, so that a test sees which bytes the upstream filter wrote.
    // Takes effect for an allocator that the sink offered, so set it up before connecting.
    static constexpr uint8_t kUntouched = 0xA5;
    void AskForType(const AM_MEDIA_TYPE* type, long bytes);
    // Takes effect for an allocator that the sink offered.
    void SetAllocatorFaults(const AllocatorFaults& faults);
    // While set, the sink keeps a reference to every sample it received, as a renderer keeps
    // its last frames; clearing it lets them all go.
    void KeepSamples(bool keep);
    // Runs `probe` as the upstream pin connects to the sink, while that pin's filter holds the
    // locks it connects under.
    void WhileConnecting(std::function<void()> probe);

    std::vector<ReceivedSample> Samples();
    int EndOfStreams() const { return endOfStreams_.load(); }
    int BeginFlushes() const { return beginFlushes_.load(); }
    int EndFlushes() const { return endFlushes_.load(); }
    std::vector<std::array<double, 3>> Segments();
    // The allocator the upstream pin settled on (its properties).
    ALLOCATOR_PROPERTIES AllocatorProperties();
    // Sends a quality message upstream from the sink's pin.
    HRESULT SendQuality(const Quality& quality);

private:
    class Pin;
    RecordingSink();
    ~RecordingSink() override;

    friend class Pin;
    std::unique_ptr<Pin> pin_;
    std::mutex mutex_;
    std::vector<ReceivedSample> samples_;
    MediaType askedType_;
    bool typeAsked_ = false;
    long askedBytes_ = 0;
    AllocatorFaults faults_;
    bool keepSamples_ = false;
    std::vector<ComPtr<IMediaSample>> kept_;
    std::function<void()> whileConnecting_;
    std::vector<std::array<double, 3>> segments_;
    std::atomic<int> endOfStreams_{0};
    std::atomic<int> beginFlushes_{0};
    std::atomic<int> endFlushes_{0};
    EventHandle released_{true, true};
    EventHandle arrived_{false, false};
};

}  // namespace TestSupport
