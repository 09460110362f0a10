// Formats that change while the graph runs: a new frame size announced by a sample from upstream,
// a new layout asked for by a buffer from downstream, and samples whose lengths do not add up.
#include "StreamingGraph.h"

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

// What a downstream buffer asks for, and where each of our rows must then land in it.
struct LayoutCase {
    const char* name;
    LONG surfaceWidth;
    LONG surfaceHeight;  // negative: top-down rows
    // Rows are counted from the top of the picture, whichever way the surface stores them. The
    // test below turns top into a buffer row according to the sign of surfaceHeight.
    RECT target;         // empty: the whole surface
    bool accepted;
};

// PrintToStringParamName builds the test names through this operator, so each name must be unique
// and made of letters, digits or underscores.
std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

class DownstreamLayout : public StreamingGraph, public testing::WithParamInterface<LayoutCase> {};

constexpr LONG kWidth = 37;
constexpr LONG kHeight = 23;  // bottom-up, as our source sends it

// One frame goes out in the connected layout, then the sink asks for another and three more
// follow. An accepted layout is checked byte by byte, inside the picture's rows and outside them;
// a refused one must fail for all three deliveries.
TEST_P(DownstreamLayout, FramesAreWrittenInTheLayoutAskedFor) {
    const LayoutCase& c = GetParam();
    const long surfaceBytes = static_cast<long>(FrameBytes(c.surfaceWidth, c.surfaceHeight));
    // The buffers must serve both layouts: the first frame needs the connected size, the later
    // ones the surface. For NarrowerRows and FewerRows the surface is the smaller of the two, so
    // the maximum keeps room for that first frame.
    Build(kWidth, kHeight, true, std::max<long>(surfaceBytes, static_cast<long>(FrameBytes(kWidth, kHeight))));
    SetSettings(4, 250, 0);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    const std::vector<uint8_t> first = Frame(1);
    ASSERT_HR(S_OK, source_->Deliver(first, SampleLabels{}));

    MediaType asked;
    MakeVideoType(asked, c.surfaceWidth, c.surfaceHeight);
    reinterpret_cast<VIDEOINFOHEADER*>(asked.Get().pbFormat)->rcTarget = c.target;
    sink_->AskForType(&asked.Get(), surfaceBytes);
    std::vector<std::vector<uint8_t>> frames = {Frame(2), Frame(3), Frame(4)};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The last one with the effect off: the plain copy follows the layout too.
        control_->put_Enabled(i + 1 < frames.size() ? VARIANT_TRUE : VARIANT_FALSE);
        const HRESULT hr = source_->Deliver(frames[i], SampleLabels{});
        if (!c.accepted) {
            EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, hr);
            continue;
        }
        ASSERT_HR(S_OK, hr);
    }

    const std::vector<ReceivedSample> seen = sink_->Samples();
    // An accepted layout gives the first frame plus three more, four in all; a refused one leaves
    // just the first.
    ASSERT_EQ(seen.size(), c.accepted ? 4u : 1u) << "a refused layout gets no frame at all";
    EXPECT_TRUE(SamePixels(IndependentSharpen(first, kWidth, kHeight, Stride(kWidth), 4, 250, 0), seen[0].bytes,
                           kWidth, kHeight))
        << "before the request, the connected layout";
    if (!c.accepted) return;

    const std::size_t surfaceStride = Stride(c.surfaceWidth);
    const LONG surfaceRows = c.surfaceHeight < 0 ? -c.surfaceHeight : c.surfaceHeight;
    RECT target = c.target;
    // An empty target is checked as the picture's own size at the top left. In WiderRows, columns
    // 37 to 47 of the 48 thus belong to no picture row and must stay untouched.
    if (IsRectEmpty(&target)) SetRect(&target, 0, 0, kWidth, kHeight);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::vector<uint8_t> expected =
            i + 1 < frames.size() ? IndependentSharpen(frames[i], kWidth, kHeight, Stride(kWidth), 4, 250, 0) : frames[i];
        const std::vector<uint8_t>& got = seen[i + 1].bytes;
        ASSERT_EQ(got.size(), static_cast<std::size_t>(surfaceBytes)) << "frame " << i << ": the whole surface goes out";
        std::vector<bool> written(got.size(), false);
        for (LONG imageRow = 0; imageRow < kHeight; ++imageRow) {
            // Our frames are bottom-up, so picture row 0 is the last row in the buffer, row 22 of
            // 23.
            const std::size_t sourceRow = static_cast<std::size_t>(kHeight - 1 - imageRow);
            const LONG surfaceImageRow = target.top + imageRow;
            const std::size_t surfaceRow =
                static_cast<std::size_t>(c.surfaceHeight > 0 ? surfaceRows - 1 - surfaceImageRow : surfaceImageRow);
            // For the 50 x 30 bottom-up surface with its target at (5, 3), picture row 0 is
            // surface picture row 3, stored as row 30 - 1 - 3 = 26, and starts 15 bytes in. For
            // the 64 x -40 surface with its target at (20, 17), it is stored as row 17 and starts
            // 60 bytes in.
            const std::size_t at = surfaceRow * surfaceStride + static_cast<std::size_t>(target.left) * 3;
            const auto from = expected.begin() + static_cast<std::ptrdiff_t>(sourceRow * Stride(kWidth));
            EXPECT_TRUE(std::equal(from, from + 3 * kWidth, got.begin() + static_cast<std::ptrdiff_t>(at)))
                << "frame " << i << ", picture row " << imageRow;
            // Only the 111 pixel bytes of the row are marked. Padding at the end of a surface row
            // stays unmarked, so the count below also demands that the filter leaves it alone.
            std::fill(written.begin() + static_cast<std::ptrdiff_t>(at),
                      written.begin() + static_cast<std::ptrdiff_t>(at + 3 * kWidth), true);
        }
        // Stray bytes are counted first and reported once per frame; an expectation on each byte
        // could flood the log with thousands of lines.
        std::size_t touched = 0;
        for (std::size_t b = 0; b < got.size(); ++b) {
            if (!written[b] && got[b] != RecordingSink::kUntouched) ++touched;
        }
        EXPECT_EQ(touched, 0u) << "frame " << i << ": bytes outside the picture's rows were written";
    }
    EXPECT_HR(S_OK, graph_->Stop());
}

// The first five cases keep the 37 x 23 picture and only move it or change the rows around it. The
// others fail on one point each: a target 36 wide, a target whose right edge is 47 on a surface 40
// wide, 22 rows for 23, and rows of 36 pixels for 37.
INSTANTIATE_TEST_SUITE_P(Layouts, DownstreamLayout, testing::Values(
    LayoutCase{"WiderRows", 48, kHeight, {}, true},
    LayoutCase{"WiderRowsWithTheirTarget", 41, kHeight, {0, 0, kWidth, kHeight}, true},
    LayoutCase{"TopDown", kWidth, -kHeight, {}, true},
    LayoutCase{"TargetInALargerSurface", 50, 30, {5, 3, 5 + kWidth, 3 + kHeight}, true},
    LayoutCase{"TargetInALargerTopDownSurface", 64, -40, {20, 17, 20 + kWidth, 17 + kHeight}, true},
    LayoutCase{"AnotherPictureSize", 48, kHeight, {0, 0, kWidth - 1, kHeight}, false},
    LayoutCase{"TargetOutsideTheSurface", 40, 30, {10, 0, 10 + kWidth, kHeight}, false},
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
