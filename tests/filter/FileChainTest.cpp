// A real file chain: File Source (Async) -> AVI Splitter -> the filter -> Sample Grabber -> Null
// Renderer, on an odd-sized bgr24 AVI that ffmpeg made when the tests were set up.
#include "GraphTesting.h"
#include "IndependentUnsharpMask.h"
#include "RawFrames.h"

#include <gtest/gtest.h>

#include <string>

using namespace TestSupport;

namespace {

// Plays a short clip through a filter graph and compares what the grabber receives with raw frames
// read from a second file, either sharpened by an independent implementation or left as they were.
// SetUp builds the chain, a test then sets the filter's properties or seeks, and PlayToTheEnd runs
// the graph and hands over the samples. The size, frame count and frame time here must match the
// clip, because the comparisons and expected times are computed from them.
constexpr int kWidth = 37;
constexpr int kHeight = 23;
constexpr int kFrames = 6;
constexpr REFERENCE_TIME kFrameTime = 1000000;  // 10 frames a second

// The path is widened char by char, which is right only for ASCII directories. Z: is Wine's
// default drive for the Unix root.
std::wstring MediaPath(const char* name) {
    const std::string unixPath = std::string(QTZ_TEST_MEDIA_DIR) + "/" + name;
    return L"Z:" + std::wstring(unixPath.begin(), unixPath.end());
}

// The raw frames, laid out as the splitter delivers them.
std::vector<std::vector<uint8_t>> SourceFramesBottomUp() {
    return RawFramesBottomUp(std::string(QTZ_TEST_MEDIA_DIR) + "/clip-37x23.bgr24", kWidth, kHeight, kFrames);
}

// Compares 3 * 37 = 111 bytes per row and ignores any padding up to the stride. A buffer shorter
// than the picture fails before an iterator could run past its end; a longer one is accepted.
bool SamePixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const std::size_t stride = PaddedStride(kWidth);
    if (a.size() < stride * kHeight || b.size() < stride * kHeight) return false;
    for (int y = 0; y < kHeight; ++y) {
        const auto row = static_cast<std::ptrdiff_t>(y * stride);
        if (!std::equal(a.begin() + row, a.begin() + row + 3 * kWidth, b.begin() + row)) return false;
    }
    return true;
}

class FileChain : public DllTest {
protected:
    void SetUp() override {
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reader_.PutVoid()));
        ComPtr<IFileSourceFilter> file = reader_.As<IFileSourceFilter>();
        // The file is loaded before connecting because the reader takes its output's media type
        // from it.
        ASSERT_HR(S_OK, file->Load(MediaPath("clip-37x23.avi").c_str(), nullptr));
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         splitter_.PutVoid()));
        filter_ = Dll().CreateFilter();
        ASSERT_TRUE(filter_);
        control_ = filter_.As<IQTZUshrpMsk>();
        callback_ = GrabberCallback::Create();
        ASSERT_HR(S_OK, graph_->Add(reader_.Get(), L"File"));
        ASSERT_HR(S_OK, graph_->Add(splitter_.Get(), L"Splitter"));
        ASSERT_HR(S_OK, graph_->Add(filter_.Get(), L"Unsharp mask"));
        // The reader is joined to the splitter first: the splitter creates its output pins from
        // the file's streams once its input is connected.
        ASSERT_HR(S_OK, graph_->Connect(reader_.Get(), L"Out", splitter_.Get(), L"In"));
        ASSERT_HR(S_OK, graph_->Connect(splitter_.Get(), L"Out", filter_.Get(), L"In"));
        ASSERT_TRUE(graph_->AddGrabberChain(callback_.Get(), filter_.Get()));
    }
    // The graph goes first, then the fixture's own COM pointers, so that the base class tears down
    // when nothing here refers to the DLL any more.
    void TearDown() override {
        graph_.reset();
        callback_ = nullptr;
        control_ = nullptr;
        filter_ = nullptr;
        splitter_ = nullptr;
        reader_ = nullptr;
        DllTest::TearDown();
    }
    // Stops only after EC_COMPLETE or the timeout, since an earlier stop would cut frames off. The
    // checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    std::vector<ReceivedSample> PlayToTheEnd() {
        EXPECT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
        EXPECT_TRUE(graph_->WaitForEvent(EC_COMPLETE, 20000));
        graph_->Stop();
        return callback_->Samples();
    }

    ComPtr<IBaseFilter> reader_;
    ComPtr<IBaseFilter> splitter_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<IQTZUshrpMsk> control_;
    ComPtr<GrabberCallback> callback_;
    std::unique_ptr<Graph> graph_ = std::make_unique<Graph>();
};

TEST_F(FileChain, EveryFrameIsSharpenedLikeTheEngine) {
    // Both defaults are switched off so that 12 and 3 are in force. The same 12, 320 and 3 go to
    // IndependentSharpen below and must change together with these.
    control_->put_UseDefaultRadius(VARIANT_FALSE);
    control_->put_Radius(12);
    control_->put_UnsharpMask(320);
    control_->put_UseDefaultThreshold(VARIANT_FALSE);
    control_->put_Threshold(3);
    const std::vector<ReceivedSample> seen = PlayToTheEnd();
    const auto frames = SourceFramesBottomUp();
    // Must be fatal, as the loop indexes seen by frame number.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kFrames));
    for (int f = 0; f < kFrames; ++f) {
        const auto expected = IndependentSharpen(frames[static_cast<std::size_t>(f)], kWidth, kHeight,
                                                 PaddedStride(kWidth), 12, 320, 3);
        EXPECT_TRUE(SamePixels(expected, seen[static_cast<std::size_t>(f)].bytes)) << "frame " << f;
        // Times count in units of 100 ns, so frame 5 starts at 5000000, half a second in.
        EXPECT_EQ(seen[static_cast<std::size_t>(f)].start, f * kFrameTime) << "frame " << f;
    }
}

TEST_F(FileChain, DisabledFramesAreTheFileFrames) {
    control_->put_Enabled(VARIANT_FALSE);
    const std::vector<ReceivedSample> seen = PlayToTheEnd();
    const auto frames = SourceFramesBottomUp();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kFrames));
    for (int f = 0; f < kFrames; ++f) {
        EXPECT_TRUE(SamePixels(frames[static_cast<std::size_t>(f)], seen[static_cast<std::size_t>(f)].bytes))
            << "frame " << f;
    }
}

TEST_F(FileChain, SeekingPassesThroughToTheSplitter) {
    ComPtr<IMediaSeeking> seeking = ComPtr<IGraphBuilder>(graph_->Builder()).As<IMediaSeeking>();
    ASSERT_TRUE(seeking);
    LONGLONG duration = 0;
    ASSERT_HR(S_OK, seeking->GetDuration(&duration));
    // Six frames of 1000000 units make 6000000, or 0.6 seconds.
    EXPECT_EQ(duration, kFrames * kFrameTime);

    // Our output pin answers seeking from one pass-through, made once.
    ComPtr<IPin> output = FindPin(filter_.Get(), L"Out");
    ComPtr<IMediaSeeking> first = output.As<IMediaSeeking>();
    ComPtr<IMediaSeeking> second = output.As<IMediaSeeking>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    ComPtr<IMediaPosition> position = output.As<IMediaPosition>(IID_IMediaPosition);
    ASSERT_TRUE(position);
    // COM identity is compared through IUnknown, since two interfaces of one object may have
    // different addresses.
    EXPECT_EQ(position.As<IUnknown>(), first.As<IUnknown>()) << "both from the same object";
    LONGLONG upstream = 0;
    EXPECT_HR(S_OK, first->GetDuration(&upstream));
    EXPECT_EQ(upstream, duration);

    // Starting from the fourth frame plays the last three.
    LONGLONG start = 3 * kFrameTime;
    // The start moves to 3000000 while the graph is still stopped, and the stop position is left
    // alone, so frames 3, 4 and 5 remain.
    ASSERT_TRUE(SUCCEEDED(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                                AM_SEEKING_NoPositioning)));
    const std::vector<ReceivedSample> seen = PlayToTheEnd();
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
