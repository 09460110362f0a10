// Random sequences of what upstream and downstream may do to a running stream: frames, size
// changes (valid, refused and cut short), layouts asked for by downstream buffers, flushes and
// the effect switched. The sink judges each delivered frame as a downstream filter must: by the
// last type it was told, which must describe exactly the picture that came, laid out as it says.
#include "StreamingGraph.h"

#include <cstring>
#include <ostream>
#include <random>

using namespace TestSupport;

namespace {

constexpr LONG kMaxWidth = 48;
constexpr LONG kMaxRows = 32;

std::size_t SurfaceBytes(LONG width, LONG height) {
    return Stride(width) * static_cast<std::size_t>(height < 0 ? -height : height);
}

// Whether `got` holds `picture` (a frame of width x height as upstream sent it, rows in its
// memory order) in the surface that `format` describes, and nothing but the whole surface.
testing::AssertionResult HoldsPicture(const VIDEOINFOHEADER& format, const std::vector<uint8_t>& picture, LONG width,
                                      LONG height, const std::vector<uint8_t>& got) {
    const LONG rows = height < 0 ? -height : height;
    const LONG surfaceRows = format.bmiHeader.biHeight < 0 ? -format.bmiHeader.biHeight : format.bmiHeader.biHeight;
    RECT target = format.rcTarget;
    if (IsRectEmpty(&target)) SetRect(&target, 0, 0, width, rows);
    if (target.right - target.left != width || target.bottom - target.top != rows) {
        return testing::AssertionFailure() << "the type told downstream describes a " << target.right - target.left
                                           << " x " << target.bottom - target.top << " picture, the frame is " << width
                                           << " x " << rows;
    }
    const std::size_t stride = Stride(format.bmiHeader.biWidth);
    if (got.size() != stride * static_cast<std::size_t>(surfaceRows)) {
        return testing::AssertionFailure() << got.size() << " bytes for a surface of "
                                           << stride * static_cast<std::size_t>(surfaceRows);
    }
    for (LONG imageRow = 0; imageRow < rows; ++imageRow) {
        const LONG sourceRow = height > 0 ? rows - 1 - imageRow : imageRow;
        const LONG surfaceImageRow = target.top + imageRow;
        const LONG surfaceRow = format.bmiHeader.biHeight > 0 ? surfaceRows - 1 - surfaceImageRow : surfaceImageRow;
        const auto from = picture.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(sourceRow) * Stride(width));
        const auto at = got.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(surfaceRow) * stride +
                                                                  static_cast<std::size_t>(target.left) * 3);
        if (!std::equal(from, from + 3 * width, at)) return testing::AssertionFailure() << "picture row " << imageRow;
    }
    return testing::AssertionSuccess();
}

// Whether a downstream layout holds exactly a picture of this size.
bool Fits(const VIDEOINFOHEADER& format, LONG width, LONG height) {
    const RECT& target = format.rcTarget;
    return target.right - target.left == width && target.bottom - target.top == (height < 0 ? -height : height);
}

// Our own type for a frame: its size, packed, no rectangle.
bool IsOurOwnType(const VIDEOINFOHEADER& format, LONG width, LONG height) {
    return IsRectEmpty(&format.rcTarget) && format.bmiHeader.biWidth == width && format.bmiHeader.biHeight == height;
}

class FormatSequence : public StreamingGraph, public testing::WithParamInterface<uint32_t> {
protected:
    std::mt19937 random_{GetParam()};
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool OneIn(int n) { return Between(1, n) == 1; }
};

TEST_P(FormatSequence, EveryDeliveredFrameIsExactlyWhatDownstreamWasToldOf) {
    LONG width = 21;
    LONG height = 13;
    Build(width, height, true, 0, static_cast<long>(SurfaceBytes(kMaxWidth, kMaxRows)));
    SetSettings(2, 220, 1);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));

    // What downstream knows: the connection's type, then every type a sample carried.
    ComPtr<IPin> sinkPin = FindPin(sinkFilter_.Get(), L"In");
    AM_MEDIA_TYPE connected{};
    ASSERT_HR(S_OK, sinkPin->ConnectionMediaType(&connected));
    VIDEOINFOHEADER told = *reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat);
    FreeMediaType(connected);

    bool askedForItsOwn = false;  // downstream's buffers carry a layout of its own
    VIDEOINFOHEADER asked{};      // that layout
    bool shortBuffers = false;    // downstream's buffers state less room than they have
    bool cannotGrow = false;      // and cannot grow
    std::size_t seenBefore = 0;
    int delivered = 0;
    for (int step = 0; step < 150; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step << ", frame " << width << " x " << height);
        const int action = Between(0, 9);
        if (action == 0) {
            // Downstream asks for a layout: for this picture mostly, now and then for another.
            const bool forThisPicture = !OneIn(4);
            const LONG pictureWidth = forThisPicture ? width : Between(1, kMaxWidth);
            const LONG rows = forThisPicture ? (height < 0 ? -height : height) : Between(1, kMaxRows);
            const LONG surfaceWidth = pictureWidth + Between(0, 5);
            const LONG surfaceRows = rows + Between(0, 4);
            MediaType request;
            MakeVideoType(request, surfaceWidth, OneIn(2) ? surfaceRows : -surfaceRows);
            const LONG left = Between(0, surfaceWidth - pictureWidth);
            const LONG top = Between(0, surfaceRows - rows);
            reinterpret_cast<VIDEOINFOHEADER*>(request.Get().pbFormat)->rcTarget = {left, top, left + pictureWidth, top + rows};
            sink_->AskForType(&request.Get(), static_cast<long>(SurfaceBytes(surfaceWidth, surfaceRows)));
            askedForItsOwn = true;
            std::memcpy(&asked, request.Get().pbFormat, sizeof asked);
            continue;
        }
        if (action == 1) {
            sink_->AskForType(nullptr, 0);
            askedForItsOwn = false;
            continue;
        }
        if (action == 2) {
            control_->put_Enabled(OneIn(2) ? VARIANT_FALSE : VARIANT_TRUE);
            continue;
        }
        if (action == 7 && OneIn(2)) {
            // Now and then buffers that state less room than they have, or that cannot grow
            // (less granted, or one commit that fails); the old frames must stream on.
            AllocatorFaults faults;
            switch (Between(0, 3)) {
            case 1: faults.shortenBy = Between(1, 8); break;
            case 2: faults.grantAtMost = sink_->AllocatorProperties().cbBuffer; break;
            case 3: faults.failingCommits = 1; break;
            default: break;
            }
            sink_->SetAllocatorFaults(faults);
            shortBuffers = faults.shortenBy != 0;
            cannotGrow = faults.grantAtMost != 0 || faults.failingCommits != 0;
            continue;
        }

        SampleLabels labels;
        MediaType announced;
        LONG nextWidth = width;
        LONG nextHeight = height;
        bool refusedType = false;
        if (action == 3 || action == 4) {
            nextWidth = Between(1, kMaxWidth);
            nextHeight = Between(1, kMaxRows) * (OneIn(3) ? -1 : 1);
            MakeVideoType(announced, nextWidth, nextHeight);
            labels.mediaType = &announced.Get();
        } else if (action == 5) {
            // The same size with another header: refused, and the stream stops until a flush.
            MakeVideoType(announced, width, height);
            reinterpret_cast<VIDEOINFOHEADER*>(announced.Get().pbFormat)->bmiHeader.biClrImportant = 7;
            labels.mediaType = &announced.Get();
            refusedType = true;
        }
        const bool cutShort = action == 6 || OneIn(6);
        const LONG rows = nextHeight < 0 ? -nextHeight : nextHeight;
        const std::vector<uint8_t> frame = RandomFrame(nextWidth, rows, Stride(nextWidth), GetParam() * 1000u + step);
        std::vector<uint8_t> sent = frame;
        if (cutShort) sent.resize(sent.size() - static_cast<std::size_t>(Between(1, static_cast<int>(sent.size()))));
        VARIANT_BOOL enabled = VARIANT_TRUE;
        control_->get_Enabled(&enabled);
        const HRESULT hr = source_->Deliver(sent, labels);

        const std::vector<ReceivedSample> seen = sink_->Samples();
        if (refusedType) {
            EXPECT_HR(VFW_E_INVALIDMEDIATYPE, hr);
            ASSERT_HR(S_OK, source_->DeliverBeginFlush());
            ASSERT_HR(S_OK, source_->DeliverEndFlush());
        } else if (!cutShort && !askedForItsOwn && !shortBuffers && !cannotGrow && IsOurOwnType(told, width, height)) {
            // Nothing stands in the way of a whole frame in our own layout.
            EXPECT_HR(S_OK, hr);
        }
        // A change that passed the checks may be taken whether or not its own frame goes out;
        // what was taken shows on the control interface, and the frames that follow are of it.
        ASSERT_HR(S_OK, control_->get_InWidth(&width));
        ASSERT_HR(S_OK, control_->get_InHeight(&height));
        if (refusedType || (action != 3 && action != 4)) {
            EXPECT_EQ(width, nextWidth) << "no change was asked for";
            EXPECT_EQ(height, nextHeight);
        } else if (hr == S_OK) {
            EXPECT_EQ(width, nextWidth) << "a delivered change is taken";
            EXPECT_EQ(height, nextHeight);
        }
        // A layout that downstream asked for on a buffer and that fits the picture is ours from
        // that buffer on, whether or not the frame in it went out: downstream knows it. No
        // buffer is fetched for a refused type or a change that could not be taken.
        const bool changeRefused = (action == 3 || action == 4) && (width != nextWidth || height != nextHeight);
        if (!refusedType && !changeRefused && askedForItsOwn && Fits(asked, width, height)) told = asked;
        if (hr != S_OK) {
            EXPECT_EQ(seen.size(), seenBefore) << "a refused frame went out: " << HResultText(hr);
            seenBefore = seen.size();
            continue;
        }
        ASSERT_EQ(seen.size(), seenBefore + 1);
        seenBefore = seen.size();
        ++delivered;
        const ReceivedSample& got = seen.back();
        if (got.typeChanged) told = got.carriedFormat;
        if (cutShort) {
            // Only the plain copy passes a short frame on, in our own layout, as it came.
            EXPECT_EQ(enabled, VARIANT_FALSE);
            EXPECT_EQ(got.bytes, sent);
            continue;
        }
        const std::vector<uint8_t> expected =
            enabled ? IndependentSharpen(frame, nextWidth, rows, Stride(nextWidth), 2, 220, 1) : frame;
        EXPECT_TRUE(HoldsPicture(told, expected, nextWidth, nextHeight, got.bytes));
    }
    EXPECT_GT(delivered, 30);
    EXPECT_HR(S_OK, graph_->Stop());
}

INSTANTIATE_TEST_SUITE_P(Seeds, FormatSequence, testing::Range(1u, 9u));

}  // namespace
