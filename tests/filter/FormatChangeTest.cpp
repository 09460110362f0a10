// Formats that change while the graph runs: a new frame size announced by a sample from upstream,
// a new layout asked for by a buffer from downstream, and samples whose lengths do not add up.
#include "BoundedThread.h"
#include "StreamingGraph.h"

#include <atomic>

#include <ostream>

using namespace TestSupport;

namespace {

// Height keeps the sign it has in a bitmap header, where a negative value means top-down rows, so
// only its magnitude counts: FrameBytes(30, -12) is twelve strides. Without the negation the cast
// to size_t would turn -12 into a huge number.
std::size_t FrameBytes(LONG width, LONG height) {
    return Stride(width) * static_cast<std::size_t>(height < 0 ? -height : height);
}

class FormatChange : public StreamingGraph {};

// Five frames go through one running graph: 37 x 23, 45 x 31 twice, then 30 x -12 twice. The
// second frame of each new size carries no type, which shows that an announced format stays in
// force until another one replaces it.
TEST_F(FormatChange, UpstreamSizeChangeIsAdoptedFromThatSampleOn) {
    // The source's buffers have room for the larger frame; ours start at one 37 x 23 frame.
    Build(37, 23, true, 0, static_cast<long>(FrameBytes(45, 31)));
    // These three numbers must match the last three arguments of IndependentSharpen below, because
    // the expected pictures are computed from them and not read back from the filter.
    SetSettings(3, 180, 1);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));

    struct Sent {
        LONG width;
        LONG height;
        std::vector<uint8_t> frame;
    };
    std::vector<Sent> sent;
    // Records the frame before sending it, so that sent[i] can be paired with output sample i. A
    // null announced pointer sends a sample without a type. The labels hold only a pointer, so the
    // media type passed in has to outlive the call.
    auto deliver = [&](LONG width, LONG height, uint32_t seed, const AM_MEDIA_TYPE* announced) {
        const int rows = height < 0 ? -height : height;
        sent.push_back({width, height, RandomFrame(width, rows, Stride(width), seed)});
        SampleLabels labels;
        labels.mediaType = announced;
        return source_->Deliver(sent.back().frame, labels);
    };
    MediaType larger;
    MakeVideoType(larger, 45, 31);
    MediaType smallerTopDown;
    MakeVideoType(smallerTopDown, 30, -12);

    ASSERT_HR(S_OK, deliver(37, 23, 1, nullptr));
    ASSERT_HR(S_OK, deliver(45, 31, 2, &larger.Get()));
    ASSERT_HR(S_OK, deliver(45, 31, 3, nullptr));
    // Both ends are read: the input width shows that the announced type was adopted, and the
    // output height that the change was carried through to the other pin.
    LONG value = 0;
    EXPECT_HR(S_OK, control_->get_InWidth(&value));
    EXPECT_EQ(value, 45);
    EXPECT_HR(S_OK, control_->get_OutHeight(&value));
    EXPECT_EQ(value, 31);
    EXPECT_GE(sink_->AllocatorProperties().cbBuffer, static_cast<long>(FrameBytes(45, 31)))
        << "output buffers renegotiated for the larger frame";
    // The second change makes the frame smaller and flips the row order at once. The data length
    // must then shrink to twelve rows, although the buffers are still large enough for 31.
    ASSERT_HR(S_OK, deliver(30, -12, 4, &smallerTopDown.Get()));
    ASSERT_HR(S_OK, deliver(30, -12, 5, nullptr));

    const std::vector<ReceivedSample> seen = sink_->Samples();
    // The sizes must agree before the loop, since it indexes sent with positions taken from seen;
    // a dropped or extra sample would pair pictures with the wrong input.
    ASSERT_EQ(seen.size(), sent.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Sent& s = sent[i];
        const int rows = s.height < 0 ? -s.height : s.height;
        EXPECT_EQ(seen[i].bytes.size(), FrameBytes(s.width, s.height)) << "sample " << i << ": its data length";
        // Input and output are compared in the same stored row order, with no flip, so the
        // top-down frames must leave top-down. Only the magnitude of the height is passed as the
        // row count.
        EXPECT_TRUE(SamePixels(IndependentSharpen(s.frame, s.width, rows, Stride(s.width), 3, 180, 1), seen[i].bytes,
                               s.width, rows))
            << "sample " << i;
    }
    // The first output sample of each new size carries the new type, rectangles cleared.
    for (std::size_t i : {std::size_t{1}, std::size_t{3}}) {
        ASSERT_TRUE(seen[i].typeChanged) << "sample " << i;
        EXPECT_EQ(seen[i].carriedFormat.bmiHeader.biWidth, sent[i].width);
        // The signed height is compared: for sample 3 the carried type must say -12, since 12
        // would tell the receiver to show the picture upside down.
        EXPECT_EQ(seen[i].carriedFormat.bmiHeader.biHeight, sent[i].height);
        EXPECT_TRUE(IsRectEmpty(&seen[i].carriedFormat.rcTarget));
    }
    // The first frame already has the connected format, so there is no change to pass on.
    EXPECT_FALSE(seen[0].typeChanged);
    EXPECT_HR(S_OK, graph_->Stop());
}

TEST_F(FormatChange, ATypeThatFailsTheChecksIsRefusedAndNothingIsWritten) {
    Build(16, 8, true);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    // Same size, another header: not a size change, and not the connected format either.
    MediaType otherHeader;
    MakeVideoType(otherHeader, 16, 8);
    // The format block is a VIDEOINFOHEADER, so the cast reaches its bitmap header. The pixel
    // density does not alter the frame's size or stride, which leaves this field as the single
    // difference from a plain 16 x 8 type.
    reinterpret_cast<VIDEOINFOHEADER*>(otherHeader.Get().pbFormat)->bmiHeader.biXPelsPerMeter = 5;
    SampleLabels labels;
    labels.mediaType = &otherHeader.Get();
    EXPECT_HR(VFW_E_INVALIDMEDIATYPE, source_->Deliver(Frame(1), labels));
    // The refusal has to come before delivery: an error returned after passing a frame downstream
    // would still leave a sample here.
    EXPECT_TRUE(sink_->Samples().empty());
    LONG width = 0;
    EXPECT_HR(S_OK, control_->get_InWidth(&width));
    EXPECT_EQ(width, 16);
    EXPECT_HR(S_OK, graph_->Stop());
}

// A size change whose output buffers cannot be had is refused whole: the old types and buffers
// stay and frames of the old size stream on, or, where even the old buffers are gone, the stream
// ends with EC_ERRORABORT carrying the failure.
struct GrowthFault {
    const char* name;
    AllocatorFaults faults;
    bool holdBuffers;   // downstream keeps the frames it received while the change comes
    HRESULT refusal;    // 0: any failure
    bool oldStateStays;
};

std::ostream& operator<<(std::ostream& out, const GrowthFault& c) { return out << c.name; }

class FailedGrowth : public StreamingGraph, public testing::WithParamInterface<GrowthFault> {};

TEST_P(FailedGrowth, LeavesTheOldFormatStreamingOrAbortsTheStream) {
    const GrowthFault& c = GetParam();
    Build(37, 23, true, 0, static_cast<long>(FrameBytes(45, 31)));
    SetSettings(2, 200, 0);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    sink_->KeepSamples(c.holdBuffers);
    const std::vector<uint8_t> first = Frame(1);
    ASSERT_HR(S_OK, source_->Deliver(first, SampleLabels{}));
    const ALLOCATOR_PROPERTIES before = sink_->AllocatorProperties();

    AllocatorFaults faults = c.faults;
    if (faults.grantAtMost != 0) faults.grantAtMost = before.cbBuffer;
    sink_->SetAllocatorFaults(faults);
    MediaType larger;
    MakeVideoType(larger, 45, 31);
    SampleLabels change;
    change.mediaType = &larger.Get();
    const HRESULT refused = source_->Deliver(RandomFrame(45, 31, Stride(45), 2), change);
    if (c.refusal != 0) {
        EXPECT_HR(c.refusal, refused);
    } else {
        EXPECT_TRUE(FAILED(refused)) << std::hex << refused;
    }
    sink_->KeepSamples(false);
    sink_->SetAllocatorFaults(AllocatorFaults{});

    LONG value = 0;
    EXPECT_HR(S_OK, control_->get_InWidth(&value));
    EXPECT_EQ(value, 37) << "the input type is the old one";
    EXPECT_HR(S_OK, control_->get_OutHeight(&value));
    EXPECT_EQ(value, 23) << "the output type is the old one";

    const std::vector<uint8_t> second = Frame(3);
    if (!c.oldStateStays) {
        LONG_PTR error = 0;
        EXPECT_TRUE(graph_->WaitForEvent(EC_ERRORABORT, kPatience, &error));
        EXPECT_HR(c.faults.commitFailure, static_cast<HRESULT>(error));
        EXPECT_HR(VFW_E_RUNTIME_ERROR, source_->Deliver(second, SampleLabels{})) << "the stream has ended";
        EXPECT_EQ(sink_->Samples().size(), 1u);
        EXPECT_HR(S_OK, graph_->Stop());
        return;
    }
    ASSERT_HR(S_OK, source_->Deliver(second, SampleLabels{})) << "frames of the old size stream on";
    const std::vector<ReceivedSample> seen = sink_->Samples();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].typeChanged) << "no type of a change that was not taken";
    EXPECT_TRUE(SamePixels(IndependentSharpen(second, 37, 23, Stride(37), 2, 200, 0), seen[1].bytes, 37, 23));
    EXPECT_GE(sink_->AllocatorProperties().cbBuffer, before.cbBuffer);

    // The same change once the buffers can be had: taken, and announced on its first frame.
    const std::vector<uint8_t> third = RandomFrame(45, 31, Stride(45), 4);
    ASSERT_HR(S_OK, source_->Deliver(third, change));
    const std::vector<ReceivedSample> after = sink_->Samples();
    ASSERT_EQ(after.size(), 3u);
    ASSERT_TRUE(after[2].typeChanged);
    EXPECT_EQ(after[2].carriedFormat.bmiHeader.biWidth, 45);
    EXPECT_TRUE(SamePixels(IndependentSharpen(third, 45, 31, Stride(45), 2, 200, 0), after[2].bytes, 45, 31));
    EXPECT_HR(S_OK, graph_->Stop());
}

AllocatorFaults GrantingLess() {
    AllocatorFaults faults;
    faults.grantAtMost = 1;  // replaced by the size the buffers have
    return faults;
}
AllocatorFaults FailingCommits(int count) {
    AllocatorFaults faults;
    faults.failingCommits = count;
    return faults;
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedGrowth, testing::Values(
    GrowthFault{"GrantsLess", GrantingLess(), false, E_FAIL, true},
    GrowthFault{"CommitFailsOnce", FailingCommits(1), false, E_OUTOFMEMORY, true},
    GrowthFault{"BuffersHeldDownstream", AllocatorFaults{}, true, 0, true},
    GrowthFault{"CommitFailsForGood", FailingCommits(2), false, E_OUTOFMEMORY, false}),
    testing::PrintToStringParamName());

// The type of a change goes out on the first frame that is delivered, not on a buffer that the
// change's own sample filled in vain.
TEST_F(FormatChange, TheNewTypeGoesOutOnTheFirstDeliveredFrame) {
    Build(37, 23, true, 0, static_cast<long>(FrameBytes(45, 31)));
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    ASSERT_HR(S_OK, source_->Deliver(Frame(1), SampleLabels{}));
    MediaType larger;
    MakeVideoType(larger, 45, 31);
    SampleLabels change;
    change.mediaType = &larger.Get();
    std::vector<uint8_t> frame = RandomFrame(45, 31, Stride(45), 2);
    const std::vector<uint8_t> shortFrame(frame.begin(), frame.end() - 1);
    EXPECT_HR(VFW_E_BUFFER_OVERFLOW, source_->Deliver(shortFrame, change)) << "the change is taken, its frame is not";
    ASSERT_HR(S_OK, source_->Deliver(frame, SampleLabels{}));
    ASSERT_HR(S_OK, source_->Deliver(frame, SampleLabels{}));

    const std::vector<ReceivedSample> seen = sink_->Samples();
    ASSERT_EQ(seen.size(), 3u);
    ASSERT_TRUE(seen[1].typeChanged) << "the first frame of the new size says so";
    EXPECT_EQ(seen[1].carriedFormat.bmiHeader.biWidth, 45);
    EXPECT_EQ(seen[1].carriedFormat.bmiHeader.biHeight, 31);
    EXPECT_FALSE(seen[2].typeChanged) << "once is enough";
    EXPECT_HR(S_OK, graph_->Stop());
}

// With the effect off too, a buffer that cannot hold the frame is refused, not filled with what fits.
TEST_F(FormatChange, AnOutputBufferShortOfTheFrameIsRefusedWithTheEffectOff) {
    Build(20, 6, true);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    AllocatorFaults faults;
    faults.shortenBy = 1;
    sink_->SetAllocatorFaults(faults);
    for (const VARIANT_BOOL enabled : {VARIANT_TRUE, VARIANT_FALSE}) {
        control_->put_Enabled(enabled);
        EXPECT_HR(VFW_E_BUFFER_OVERFLOW, source_->Deliver(Frame(1), SampleLabels{})) << "enabled " << enabled;
    }
    EXPECT_TRUE(sink_->Samples().empty());
    sink_->SetAllocatorFaults(AllocatorFaults{});
    ASSERT_HR(S_OK, source_->Deliver(Frame(2), SampleLabels{}));
    EXPECT_HR(S_OK, graph_->Stop());
}

// A downstream layout on a buffer while a size change waits for its announcement: one made for the
// new picture is honoured (and announces it), one made for the old picture gives way to ours.
struct PendingLayoutCase {
    const char* name;
    LONG surfaceWidth;
    LONG surfaceHeight;
    bool honoured;
};

std::ostream& operator<<(std::ostream& out, const PendingLayoutCase& c) { return out << c.name; }

class LayoutWhileAChangeIsPending : public StreamingGraph, public testing::WithParamInterface<PendingLayoutCase> {};

TEST_P(LayoutWhileAChangeIsPending, IsHonouredOnlyForTheNewPicture) {
    const PendingLayoutCase& c = GetParam();
    constexpr LONG kNewWidth = 45;
    constexpr LONG kNewHeight = 31;
    const long surfaceBytes = static_cast<long>(FrameBytes(c.surfaceWidth, c.surfaceHeight));
    Build(37, 23, true, std::max<long>(surfaceBytes, static_cast<long>(FrameBytes(kNewWidth, kNewHeight))),
          static_cast<long>(FrameBytes(kNewWidth, kNewHeight)));
    SetSettings(3, 150, 2);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    ASSERT_HR(S_OK, source_->Deliver(Frame(1), SampleLabels{}));

    MediaType asked;
    MakeVideoType(asked, c.surfaceWidth, c.surfaceHeight);
    SetRectEmpty(&reinterpret_cast<VIDEOINFOHEADER*>(asked.Get().pbFormat)->rcTarget);  // the picture at each row's start
    sink_->AskForType(&asked.Get(), surfaceBytes);
    MediaType larger;
    MakeVideoType(larger, kNewWidth, kNewHeight);
    SampleLabels change;
    change.mediaType = &larger.Get();
    const std::vector<uint8_t> frame = RandomFrame(kNewWidth, kNewHeight, Stride(kNewWidth), 2);
    ASSERT_HR(S_OK, source_->Deliver(frame, change));
    sink_->AskForType(nullptr, 0);

    const std::vector<ReceivedSample> seen = sink_->Samples();
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_TRUE(seen[1].typeChanged);
    const std::vector<uint8_t> expected = IndependentSharpen(frame, kNewWidth, kNewHeight, Stride(kNewWidth), 3, 150, 2);
    if (c.honoured) {
        EXPECT_EQ(seen[1].carriedFormat.bmiHeader.biWidth, c.surfaceWidth) << "downstream's own type goes out";
        ASSERT_EQ(seen[1].bytes.size(), static_cast<std::size_t>(surfaceBytes));
        for (LONG row = 0; row < kNewHeight; ++row) {
            const auto from = expected.begin() + static_cast<std::ptrdiff_t>(row * Stride(kNewWidth));
            const auto at = seen[1].bytes.begin() + static_cast<std::ptrdiff_t>(row * Stride(c.surfaceWidth));
            EXPECT_TRUE(std::equal(from, from + 3 * kNewWidth, at)) << "row " << row;
        }
    } else {
        EXPECT_EQ(seen[1].carriedFormat.bmiHeader.biWidth, kNewWidth) << "our type replaces a layout of the old picture";
        EXPECT_EQ(seen[1].carriedFormat.bmiHeader.biHeight, kNewHeight);
        EXPECT_EQ(seen[1].bytes.size(), FrameBytes(kNewWidth, kNewHeight));
        EXPECT_TRUE(SamePixels(expected, seen[1].bytes, kNewWidth, kNewHeight));
    }
    EXPECT_HR(S_OK, graph_->Stop());
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutWhileAChangeIsPending, testing::Values(
    PendingLayoutCase{"WiderRowsForTheNewPicture", 48, 31, true},
    PendingLayoutCase{"WiderRowsForTheOldPicture", 48, 23, false}),
    testing::PrintToStringParamName());

// A refused sample type ends the stream from the streaming thread, which holds the receive lock,
// while Stop may hold the state lock and wait for that one: so an end of stream must never wait
// for the state lock. Here another thread holds it for certain, connecting our output.
TEST_F(FormatChange, AnEndOfStreamNeverWaitsForTheStateLock) {
    ASSERT_NO_FATAL_FAILURE(BuildSourceAndFilter(16, 8));
    ComPtr<IPin> input = FindPin(filter_.Get(), L"In");
    ASSERT_TRUE(input);
    bool probed = false;
    DWORD waited = WAIT_FAILED;
    std::atomic<HRESULT> answer{S_OK};
    // Joined after the connection, so that an end of stream that does wait gets the lock then.
    std::unique_ptr<BoundedThread> streaming;
    sinkFilter_ = RecordingSink::Create(&sink_);
    sink_->WhileConnecting([&] {
        probed = true;
        streaming = std::make_unique<BoundedThread>([&] { answer = input->EndOfStream(); });
        waited = streaming->Wait(2000);
    });
    ASSERT_HR(S_OK, graph_->Add(sinkFilter_.Get(), L"Sink"));
    ASSERT_HR(S_OK, graph_->Connect(filter_.Get(), L"Out", sinkFilter_.Get(), L"In"));
    sink_->WhileConnecting(nullptr);
    if (streaming) streaming->Finish("the end of stream", kPatience);
    ASSERT_TRUE(probed);
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the end of stream waited for the connection";
    EXPECT_HR(VFW_E_WRONG_STATE, answer.load()) << "a stopped filter forwards no end of stream";
    EXPECT_EQ(sink_->EndOfStreams(), 0);
}

// The same race as it happens: many refused types, each with a Stop from another thread.
TEST_F(FormatChange, StopAlwaysReturnsWhileARefusedTypeEndsTheStream) {
    Build(16, 8, true);
    MediaType otherHeader;
    MakeVideoType(otherHeader, 16, 8);
    reinterpret_cast<VIDEOINFOHEADER*>(otherHeader.Get().pbFormat)->bmiHeader.biXPelsPerMeter = 5;
    SampleLabels refused;
    refused.mediaType = &otherHeader.Get();
    const std::vector<uint8_t> frame = Frame(1);
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked())) << "round " << round;
        EventHandle go(true, false);
        std::atomic<HRESULT> answer{S_OK};
        BoundedThread streaming([&] {
            WaitForSingleObject(go.Get(), INFINITE);
            answer = source_->Deliver(frame, refused);
        });
        go.Set();
        if (round % 2 == 1) Sleep(0);
        EXPECT_TRUE(SUCCEEDED(graph_->Stop())) << "round " << round;
        streaming.Finish("the refused sample", kPatience);
        // Refused by us, or (Stop first) by the source's allocator on its way to us.
        EXPECT_TRUE(FAILED(answer.load())) << "round " << round << ": " << std::hex << answer.load();
    }
    EXPECT_TRUE(sink_->Samples().empty());
}

// Downstream keeps every buffer it was given, so the next frame waits for one, holding the
// receive lock: Stop must let that frame go rather than wait for it. The filter is stopped alone,
// downstream still running, since a downstream filter that stops first decommits its buffers.
TEST_F(FormatChange, StopLetsGoOfAFrameWaitingForAnOutputBuffer) {
    Build(16, 8, true);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    sink_->KeepSamples(true);
    ASSERT_HR(S_OK, source_->Deliver(Frame(1), SampleLabels{}));
    std::atomic<HRESULT> answer{S_OK};
    BoundedThread waiting([&] { answer = source_->Deliver(Frame(2), SampleLabels{}); });
    Sleep(100);  // long enough for the frame to be waiting; the outcome is the same if it is not
    BoundedThread stopping([&] { EXPECT_HR(S_OK, filter_->Stop()); });
    stopping.Finish("Stop", kPatience);
    waiting.Finish("the frame waiting for a buffer", kPatience);
    EXPECT_TRUE(SUCCEEDED(graph_->Stop()));
    EXPECT_TRUE(FAILED(answer.load())) << std::hex << answer.load();
    EXPECT_EQ(sink_->Samples().size(), 1u);
}

constexpr LONG kWidth = 37;
constexpr LONG kHeight = 23;

// What a downstream buffer asks for, and where each of our rows must then land in it.
struct LayoutCase {
    const char* name;
    LONG surfaceWidth;
    LONG surfaceHeight;  // negative: top-down rows
    RECT target;         // empty: the whole surface
    bool accepted;
    LONG sourceHeight = kHeight;  // negative: a top-down source
    long shortBy = 0;             // the buffers state a size this much below the surface's
};

// PrintToStringParamName builds the test names through this operator, so each name must be unique
// and made of letters, digits or underscores.
std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

class DownstreamLayout : public StreamingGraph, public testing::WithParamInterface<LayoutCase> {};

TEST_P(DownstreamLayout, FramesAreWrittenInTheLayoutAskedFor) {
    const LayoutCase& c = GetParam();
    const long surfaceBytes = static_cast<long>(FrameBytes(c.surfaceWidth, c.surfaceHeight));
    Build(kWidth, c.sourceHeight, true, std::max<long>(surfaceBytes, static_cast<long>(FrameBytes(kWidth, kHeight))));
    SetSettings(4, 250, 0);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    const std::vector<uint8_t> first = Frame(1);
    ASSERT_HR(S_OK, source_->Deliver(first, SampleLabels{}));

    MediaType asked;
    MakeVideoType(asked, c.surfaceWidth, c.surfaceHeight);
    reinterpret_cast<VIDEOINFOHEADER*>(asked.Get().pbFormat)->rcTarget = c.target;
    sink_->AskForType(&asked.Get(), surfaceBytes);
    AllocatorFaults faults;
    faults.shortenBy = c.shortBy;
    sink_->SetAllocatorFaults(faults);
    std::vector<std::vector<uint8_t>> frames = {Frame(2), Frame(3), Frame(4)};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The last one with the effect off: the plain copy follows the layout too.
        control_->put_Enabled(i + 1 < frames.size() ? VARIANT_TRUE : VARIANT_FALSE);
        const HRESULT hr = source_->Deliver(frames[i], SampleLabels{});
        if (!c.accepted) {
            EXPECT_HR(c.shortBy != 0 ? VFW_E_BUFFER_OVERFLOW : VFW_E_TYPE_NOT_ACCEPTED, hr) << "frame " << i;
            continue;
        }
        ASSERT_HR(S_OK, hr);
    }

    const std::vector<ReceivedSample> seen = sink_->Samples();
    ASSERT_EQ(seen.size(), c.accepted ? 4u : 1u) << "a refused layout gets no frame at all";
    EXPECT_TRUE(SamePixels(IndependentSharpen(first, kWidth, kHeight, Stride(kWidth), 4, 250, 0), seen[0].bytes,
                           kWidth, kHeight))
        << "before the request, the connected layout";
    if (!c.accepted) return;

    const std::size_t surfaceStride = Stride(c.surfaceWidth);
    const LONG surfaceRows = c.surfaceHeight < 0 ? -c.surfaceHeight : c.surfaceHeight;
    RECT target = c.target;
    if (IsRectEmpty(&target)) SetRect(&target, 0, 0, kWidth, kHeight);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::vector<uint8_t> expected =
            i + 1 < frames.size() ? IndependentSharpen(frames[i], kWidth, kHeight, Stride(kWidth), 4, 250, 0) : frames[i];
        const std::vector<uint8_t>& got = seen[i + 1].bytes;
        ASSERT_EQ(got.size(), static_cast<std::size_t>(surfaceBytes)) << "frame " << i << ": the whole surface goes out";
        std::vector<bool> written(got.size(), false);
        for (LONG imageRow = 0; imageRow < kHeight; ++imageRow) {
            const std::size_t sourceRow = static_cast<std::size_t>(c.sourceHeight > 0 ? kHeight - 1 - imageRow : imageRow);
            const LONG surfaceImageRow = target.top + imageRow;
            const std::size_t surfaceRow =
                static_cast<std::size_t>(c.surfaceHeight > 0 ? surfaceRows - 1 - surfaceImageRow : surfaceImageRow);
            const std::size_t at = surfaceRow * surfaceStride + static_cast<std::size_t>(target.left) * 3;
            const auto from = expected.begin() + static_cast<std::ptrdiff_t>(sourceRow * Stride(kWidth));
            EXPECT_TRUE(std::equal(from, from + 3 * kWidth, got.begin() + static_cast<std::ptrdiff_t>(at)))
                << "frame " << i << ", picture row " << imageRow;
            std::fill(written.begin() + static_cast<std::ptrdiff_t>(at),
                      written.begin() + static_cast<std::ptrdiff_t>(at + 3 * kWidth), true);
        }
        std::size_t touched = 0;
        for (std::size_t b = 0; b < got.size(); ++b) {
            if (!written[b] && got[b] != RecordingSink::kUntouched) ++touched;
        }
        EXPECT_EQ(touched, 0u) << "frame " << i << ": bytes outside the picture's rows were written";
    }
    EXPECT_HR(S_OK, graph_->Stop());
}

INSTANTIATE_TEST_SUITE_P(Layouts, DownstreamLayout, testing::Values(
    LayoutCase{"WiderRows", 48, kHeight, {}, true},
    LayoutCase{"WiderRowsWithTheirTarget", 41, kHeight, {0, 0, kWidth, kHeight}, true},
    LayoutCase{"TopDown", kWidth, -kHeight, {}, true},
    LayoutCase{"TargetInALargerSurface", 50, 30, {5, 3, 5 + kWidth, 3 + kHeight}, true},
    LayoutCase{"TargetInALargerTopDownSurface", 64, -40, {20, 17, 20 + kWidth, 17 + kHeight}, true},
    LayoutCase{"AnotherPictureSize", 48, kHeight, {0, 0, kWidth - 1, kHeight}, false},
    LayoutCase{"TargetOutsideTheSurface", 40, 30, {10, 0, 10 + kWidth, kHeight}, false},
    LayoutCase{"TallerSurfaceWithRowsInLine", kWidth, 30, {0, 7, kWidth, 30}, true},
    LayoutCase{"BottomUpSurfaceForATopDownSource", kWidth, kHeight, {}, true, -kHeight},
    LayoutCase{"OneByteShortOfTheSurface", 50, 30, {5, 3, 5 + kWidth, 3 + kHeight}, false, kHeight, 1},
    LayoutCase{"FewerRows", kWidth, kHeight - 1, {}, false},
    LayoutCase{"NarrowerRows", kWidth - 1, kHeight, {}, false}),
    testing::PrintToStringParamName());

// Samples whose lengths lie, in both directions.
TEST_F(FormatChange, SampleLengthsAreHonoured) {
    const std::size_t frameBytes = FrameBytes(20, 6);
    Build(20, 6, true, static_cast<long>(2 * frameBytes));  // downstream buffers of two frames
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    const std::vector<uint8_t> frame = Frame(7);
    const std::vector<uint8_t> shortFrame(frame.begin(), frame.end() - 1);

    EXPECT_HR(VFW_E_BUFFER_OVERFLOW, source_->Deliver(shortFrame, SampleLabels{}))
        << "a frame short of one byte is not sharpened from whatever the buffer held";
    EXPECT_TRUE(sink_->Samples().empty());

    ASSERT_HR(S_OK, source_->Deliver(frame, SampleLabels{}));
    // Sharpening needs a whole frame, but the plain copy does not: with the effect off, half a
    // frame is accepted and goes out with its own length.
    control_->put_Enabled(VARIANT_FALSE);
    const std::vector<uint8_t> half(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frameBytes / 2));
    ASSERT_HR(S_OK, source_->Deliver(half, SampleLabels{}));

    const std::vector<ReceivedSample> seen = sink_->Samples();
    // The full frame and the half frame arrive; the short one, refused earlier, must not have left
    // a sample behind.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].bytes.size(), frameBytes) << "a buffer of two frames goes out with one frame's length";
    EXPECT_EQ(seen[1].bytes, half) << "with the effect off, exactly what the sample carried";
    EXPECT_HR(S_OK, graph_->Stop());
}

// An upstream sample that states a negative size and a length beyond it.
class LyingSample : public Implements<ComObject, IMediaSample> {
public:
    LyingSample(long size, long length) : size_(size), length_(length) {}
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        // Only IMediaSample is answered here, and other identifiers go to the base class. The
        // filter must therefore learn the size and length through the methods below.
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IMediaSample) return Answer(static_cast<IMediaSample*>(this), out);
        return ComObject::NonDelegatingQueryInterface(iid, out);
    }
    // The pointer is valid but covers just 16 bytes, far fewer than the length the test states, so
    // the caller has to limit its reads by the size and not by the length.
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
        *buffer = bytes_;
        return S_OK;
    }
    long STDMETHODCALLTYPE GetSize() override { return size_; }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
    long STDMETHODCALLTYPE GetActualDataLength() override { return length_; }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long) override { return S_OK; }
    // S_FALSE with a null type is how a DirectShow sample says that the format has not changed, so
    // the filter goes on with the connected one.
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
        *type = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

private:
    long size_;
    long length_;
    BYTE bytes_[16] = {};
};

TEST_F(FormatChange, ASampleWithANegativeSizeCarriesNothing) {
    Build(8, 4, true);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    // The sample goes straight to the input pin's Receive, because source_->Deliver takes a
    // frame's bytes and could not pass this object on.
    ComPtr<IMemInputPin> input = FindPin(filter_.Get(), L"In").As<IMemInputPin>(IID_IMemInputPin);
    ASSERT_TRUE(input);
    // With a size of -5 and a length of 100000, the usable data comes to nothing. With the effect
    // on that is too short for a frame; with it off, an empty sample goes out.
    ComPtr<LyingSample> lying(new LyingSample(-5, 100000));
    control_->put_Enabled(VARIANT_TRUE);
    EXPECT_HR(VFW_E_BUFFER_OVERFLOW, input->Receive(lying.Get()));
    control_->put_Enabled(VARIANT_FALSE);
    EXPECT_HR(S_OK, input->Receive(lying.Get()));
    const std::vector<ReceivedSample> seen = sink_->Samples();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].bytes.empty()) << "nothing copied from a sample that holds nothing";
    EXPECT_HR(S_OK, graph_->Stop());
}

// The engine's work memory grows with the frame, not with its width squared (its own tests measure
// that): a very wide frame starts streaming and is sharpened exactly.
TEST_F(FormatChange, AVeryWideFrameStreams) {
    // At 3 bytes a pixel this frame takes 4,800,000 bytes, while the square of its width is
    // 10,000,000,000, so memory that grew with the square could hardly be allocated.
    Build(100000, 16, true);
    SetSettings(2, 200, 0);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    const std::vector<uint8_t> frame = Frame(5);
    ASSERT_HR(S_OK, source_->Deliver(frame, SampleLabels{}));
    const std::vector<ReceivedSample> seen = sink_->Samples();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(SamePixels(IndependentSharpen(frame, 100000, 16, Stride(100000), 2, 200, 0), seen[0].bytes, 100000, 16));
    EXPECT_HR(S_OK, graph_->Stop());
}

}  // namespace
