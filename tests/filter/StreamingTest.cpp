// Frames through Wine's filter graph manager: our push source -> the filter -> Sample Grabber ->
// Null Renderer, or -> our recording sink where the test needs to see more of what arrives.
#include "StreamingGraph.h"

#include <algorithm>
#include <ostream>
#include <thread>

using namespace TestSupport;

namespace {

// Each test connects source, filter and a receiving end, pushes frames through source_ and
// compares what arrives with IndependentSharpen, the labels sent or the frame that went in. The
// graph must be connected before RunUnclocked, and samples go in after it. Tests of sharpened
// pixels read callback_; those that need stamps, sample pointers, flushes or held frames have a
// recording sink and read sink_. The last two stop while a frame is under way, so they deliver
// from a second thread and join it before reading its result.
TEST_F(StreamingGraph, SharpensEveryFrameLikeTheEngine) {
    Build(33, 17);  // odd width: rows padded by one byte
    SetSettings(5, 300, 2);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < 3; ++i) {
        frames.push_back(Frame(i + 1));
        SampleLabels labels;
        // Times count units of 100 nanoseconds, so 400000 is 40 ms: frame 2 runs from 800000 to
        // 1200000.
        labels.start = i * 400000;
        labels.stop = labels.start + 400000;
        ASSERT_HR(S_OK, source_->Deliver(frames.back(), labels));
    }
    // A change applies from the next frame on.
    control_->put_Radius(40);
    frames.push_back(Frame(9));
    ASSERT_HR(S_OK, source_->Deliver(frames.back(), SampleLabels{}));

    const std::vector<ReceivedSample> seen = callback_->Samples();
    ASSERT_EQ(seen.size(), 4u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The first three frames went in with radius 5, so index 3 alone may show radius 40;
        // amount and threshold stay as set.
        const int radius = i < 3 ? 5 : 40;
        const std::vector<uint8_t> expected = IndependentSharpen(frames[i], 33, 17, Stride(33), radius, 300, 2);
        EXPECT_TRUE(SamePixels(expected, seen[i].bytes, 33, 17)) << "frame " << i;
    }
}

// Without SetSettings the default radius and threshold stay in use, so the 60 and 200 set here
// must leave no trace: both sharpened frames are expected with radius 1, amount 250 and threshold
// 0.
TEST_F(StreamingGraph, DefaultFlagsAndDisabledFrames) {
    Build(20, 11);
    control_->put_Radius(60);
    control_->put_Threshold(200);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    const std::vector<uint8_t> frame = Frame(3);
    ASSERT_HR(S_OK, source_->Deliver(frame, SampleLabels{}));  // default radius 1 and threshold 0 in use
    control_->put_Enabled(VARIANT_FALSE);
    ASSERT_HR(S_OK, source_->Deliver(frame, SampleLabels{}));
    // VARIANT_TRUE is -1, so a filter that compared the flag with it would take this 1 for false
    // and fail on the third frame.
    control_->put_Enabled(1);  // any non-zero value is true
    ASSERT_HR(S_OK, source_->Deliver(frame, SampleLabels{}));

    const std::vector<ReceivedSample> seen = callback_->Samples();
    ASSERT_EQ(seen.size(), 3u);
    const std::vector<uint8_t> sharpened = IndependentSharpen(frame, 20, 11, Stride(20), 1, 250, 0);
    EXPECT_TRUE(SamePixels(sharpened, seen[0].bytes, 20, 11));
    EXPECT_EQ(seen[1].bytes, frame) << "disabled frames pass unchanged, padding and all";
    EXPECT_TRUE(SamePixels(sharpened, seen[2].bytes, 20, 11));
}

// A negative height in a bitmap header means rows stored from the top down; the row count is its
// absolute value, here 6.
TEST_F(StreamingGraph, TopDownFramesAreSharpenedWithTheirRowCount) {
    Build(9, -6);
    SetSettings(20, 250, 0);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    const std::vector<uint8_t> frame = Frame(4);
    ASSERT_HR(S_OK, source_->Deliver(frame, SampleLabels{}));
    const std::vector<ReceivedSample> seen = callback_->Samples();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(SamePixels(IndependentSharpen(frame, 9, 6, Stride(9), 20, 250, 0), seen[0].bytes, 9, 6));
}

struct TimingCase {
    const char* name;
    SampleLabels labels;
};

// gtest prints a failing parameter through this operator and would otherwise show the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& out, const TimingCase& c) { return out << c.name; }

class SampleStamps : public StreamingGraph, public testing::WithParamInterface<TimingCase> {};

TEST_P(SampleStamps, CarryOverToTheOutput) {
    const SampleLabels& labels = GetParam().labels;
    Build(8, 4, true);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    ASSERT_HR(S_OK, source_->Deliver(Frame(1), labels));
    const std::vector<ReceivedSample> seen = sink_->Samples();
    ASSERT_EQ(seen.size(), 1u);
    const ReceivedSample& out = seen[0];
    if (labels.timeValid) {
        // VFW_S_NO_STOP_TIME is a success code: the start counts and the stop does not, so the
        // start is compared in both cases.
        EXPECT_HR(labels.stopValid ? S_OK : VFW_S_NO_STOP_TIME, out.timeResult);
        EXPECT_EQ(out.start, labels.start);
        if (labels.stopValid) {
            EXPECT_EQ(out.stop, labels.stop);
        }
    } else {
        EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, out.timeResult);
    }
    EXPECT_EQ(out.syncPoint, labels.syncPoint);
    EXPECT_EQ(out.discontinuity, labels.discontinuity);
    EXPECT_EQ(out.preroll, labels.preroll);
    if (labels.mediaTimeValid) {
        EXPECT_HR(S_OK, out.mediaTimeResult);
        EXPECT_EQ(out.mediaStart, labels.mediaStart);
        EXPECT_EQ(out.mediaStop, labels.mediaStop);
    } else {
        EXPECT_NE(out.mediaTimeResult, S_OK);
    }
}

// Fills in the numbers whatever the flags say; the flags alone decide which of them the test
// compares. The stop lies 400000 units, or 40 ms, after the start.
SampleLabels Labelled(bool time, bool stop, bool sync, bool discontinuity, bool preroll, bool media) {
    SampleLabels labels;
    labels.timeValid = time;
    labels.stopValid = stop;
    labels.start = 1234567;
    labels.stop = 1634567;
    labels.syncPoint = sync;
    labels.discontinuity = discontinuity;
    labels.preroll = preroll;
    labels.mediaTimeValid = media;
    labels.mediaStart = 30;
    labels.mediaStop = 31;
    return labels;
}

INSTANTIATE_TEST_SUITE_P(Stamps, SampleStamps, testing::Values(
    TimingCase{"TimesAndSyncPoint", Labelled(true, true, true, false, false, false)},
    TimingCase{"NoStopTime", Labelled(true, false, true, false, false, false)},
    TimingCase{"NoTimes", Labelled(false, false, false, false, false, false)},
    TimingCase{"Discontinuity", Labelled(true, true, false, true, false, false)},
    TimingCase{"Preroll", Labelled(true, true, true, false, true, false)},
    TimingCase{"MediaTimes", Labelled(true, true, true, false, false, true)}),
    [](const testing::TestParamInfo<TimingCase>& param) { return std::string(param.param.name); });

// A sample with another stream id is no picture to sharpen, so it must arrive as the same object,
// not as a copy in an output buffer.
TEST_F(StreamingGraph, SamplesOfOtherStreamsPassUnchanged) {
    Build(8, 4, true);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    const std::vector<uint8_t> frame = Frame(2);
    SampleLabels labels;
    labels.streamId = AM_STREAM_CONTROL;
    IMediaSample* delivered = nullptr;
    ASSERT_HR(S_OK, source_->Deliver(frame, labels, &delivered));
    const std::vector<ReceivedSample> seen = sink_->Samples();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].pointer, delivered) << "the very same sample";
    EXPECT_EQ(seen[0].properties.dwStreamId, static_cast<DWORD>(AM_STREAM_CONTROL));
    EXPECT_EQ(seen[0].bytes, frame);
}

TEST_F(StreamingGraph, EndOfStreamFlushAndSegmentsAreForwarded) {
    Build(8, 4, true);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    EXPECT_HR(S_OK, source_->DeliverNewSegment(100, 900, 1.5));
    ASSERT_EQ(sink_->Segments().size(), 1u);
    EXPECT_EQ(sink_->Segments()[0], (std::array<double, 3>{100, 900, 1.5}));

    EXPECT_HR(S_OK, source_->DeliverBeginFlush());
    EXPECT_EQ(sink_->BeginFlushes(), 1);
    EXPECT_HR(S_FALSE, source_->Deliver(Frame(1), SampleLabels{})) << "refused while flushing";
    EXPECT_HR(S_OK, source_->DeliverEndFlush());
    EXPECT_EQ(sink_->EndFlushes(), 1);
    EXPECT_HR(S_OK, source_->Deliver(Frame(1), SampleLabels{}));
    // One sample, not two: the frame refused during the flush must not turn up after it.
    EXPECT_EQ(sink_->Samples().size(), 1u);

    EXPECT_HR(S_OK, source_->DeliverEndOfStream());
    EXPECT_EQ(sink_->EndOfStreams(), 1);
}

TEST_F(StreamingGraph, EndOfStreamReachesTheGraph) {
    Build(8, 4);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    ASSERT_HR(S_OK, source_->Deliver(Frame(1), SampleLabels{}));
    ASSERT_HR(S_OK, source_->DeliverEndOfStream());
    EXPECT_TRUE(graph_->WaitForEvent(EC_COMPLETE, kPatience));
}

TEST_F(StreamingGraph, StoppedFilterRefusesSamplesAndEndOfStream) {
    Build(8, 4, true);
    ComPtr<IPin> input = FindPin(filter_.Get(), L"In");
    ComPtr<IMemInputPin> memory = input.As<IMemInputPin>();
    ComPtr<IMemAllocator> allocator;
    ASSERT_HR(S_OK, memory->GetAllocator(allocator.Put()));
    // A sample taken while running, offered after our filter alone has stopped.
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    ComPtr<IMediaSample> sample;
    // The buffer has to be taken before Stop: a decommitted allocator hands out none, and the test
    // would end before it could try Receive.
    ASSERT_HR(S_OK, allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0));
    ASSERT_HR(S_OK, filter_->Stop());
    EXPECT_HR(VFW_E_WRONG_STATE, memory->Receive(sample.Get()));
    EXPECT_HR(VFW_E_WRONG_STATE, input->EndOfStream());
    EXPECT_EQ(sink_->EndOfStreams(), 0);
    EXPECT_TRUE(sink_->Samples().empty());
}

// Quality messages travel against the data, from the sink through the filter to the source. The
// graph is connected but not run, and a lateness of -10000 means 1 ms early.
TEST_F(StreamingGraph, QualityMessagesGoUpstream) {
    Build(8, 4, true);
    Quality quality{Famine, 800, -10000, 0};
    EXPECT_HR(S_OK, sink_->SendQuality(quality));
    EXPECT_EQ(source_->QualityNotices(), 1);
}

TEST_F(StreamingGraph, SampleSmallerThanTheFrameIsRefused) {
    // A source whose buffers are smaller than the frame its type describes.
    MediaType type;
    MakeVideoType(type, 16, 16);
    // At three bytes a pixel a 16 by 16 frame takes 48 bytes a row and 768 in all, while this type
    // promises samples of 100.
    type.Get().lSampleSize = 100;
    sourceFilter_ = PushSource::Create(type.Get(), &source_);
    width_ = 16;
    height_ = 16;
    filter_ = Dll().CreateFilter();
    sinkFilter_ = RecordingSink::Create(&sink_);
    ASSERT_HR(S_OK, graph_->Add(sourceFilter_.Get(), L"Source"));
    ASSERT_HR(S_OK, graph_->Add(filter_.Get(), L"Unsharp mask"));
    ASSERT_HR(S_OK, graph_->Add(sinkFilter_.Get(), L"Sink"));
    ASSERT_HR(S_OK, graph_->Connect(sourceFilter_.Get(), L"Out", filter_.Get(), L"In"));
    ASSERT_HR(S_OK, graph_->Connect(filter_.Get(), L"Out", sinkFilter_.Get(), L"In"));
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    // Both connections succeed with this type; the mismatch is reported when a sample comes,
    // before anything reaches the sink.
    EXPECT_HR(VFW_E_BUFFER_OVERFLOW, source_->Deliver(Frame(1), SampleLabels{}));
    EXPECT_TRUE(sink_->Samples().empty());
}

TEST_F(StreamingGraph, StopWaitsForTheFrameInFlight) {
    Build(8, 4, true);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    sink_->HoldSamples(true);
    // Written by the streaming thread and read after its join, so it needs no lock. Starting as
    // E_FAIL, it cannot pass unless Deliver returned S_OK.
    HRESULT delivered = E_FAIL;
    std::thread streaming([&] { delivered = source_->Deliver(Frame(1), SampleLabels{}); });
    // Once this event is set the frame has got as far as the sink and is held there, so Stop has
    // something to wait for.
    ASSERT_EQ(WaitForSingleObject(sink_->SampleArrived(), kPatience), WAIT_OBJECT_0);

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        filter_->Stop();
        stopped = true;
    });
    Sleep(200);
    EXPECT_FALSE(stopped.load()) << "Stop returned while a frame was still in the filter";
    // The hold ends before the joins; the other way round both threads would wait for a frame that
    // is not let go.
    sink_->HoldSamples(false);
    streaming.join();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_HR(S_OK, delivered);
}

TEST_F(StreamingGraph, StopReleasesAFrameWaitingOnABlockedOutputPin) {
    Build(8, 4, true);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    ComPtr<IPinFlowControl> flow = FindPin(filter_.Get(), L"Out").As<IPinFlowControl>(IID_IPinFlowControl);
    ASSERT_TRUE(flow);
    EventHandle blocked(true, false);
    ASSERT_HR(S_OK, flow->Block(AM_PIN_FLOW_CONTROL_BLOCK, blocked.Get()));
    // Block with an event returns at once and sets the event when the block is in force; a frame
    // sent earlier could slip through.
    ASSERT_EQ(WaitForSingleObject(blocked.Get(), kPatience), WAIT_OBJECT_0);

    HRESULT delivered = S_OK;
    std::thread streaming([&] { delivered = source_->Deliver(Frame(1), SampleLabels{}); });
    Sleep(100);
    EXPECT_TRUE(sink_->Samples().empty()) << "the blocked pin held the frame back";
    // The graph pauses and then stops every filter; ours gives up the waiting claim instead of
    // hanging.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        graph_->Stop();
        stopped = true;
    });
    // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 it gives
    // 32 ms.
    const DWORD start = GetTickCount();
    while (!stopped && GetTickCount() - start < kPatience) Sleep(10);
    EXPECT_TRUE(stopped.load()) << "Stop hung on the blocked output pin";
    stopper.join();
    streaming.join();
    EXPECT_HR(VFW_E_STATE_CHANGED, delivered);
    EXPECT_HR(S_OK, flow->Block(0, nullptr));
}

}  // namespace
