// The graph most streaming tests build: our push source -> the filter -> Sample Grabber -> Null
// Renderer, or -> our recording sink where the test needs to see more of what arrives.
#pragma once

#include "GraphTesting.h"
#include "IndependentUnsharpMask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace TestSupport {

inline constexpr DWORD kPatience = 10000;  // milliseconds; only a hang ever takes this long

inline std::size_t Stride(int width) { return TestSupport::PaddedStride(width); }

// The pixels of two frames agree (the padding of an output buffer is not the filter's to write).
inline testing::AssertionResult SamePixels(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                                    int width, int rows) {
    const std::size_t stride = Stride(width);
    if (actual.size() < stride * static_cast<std::size_t>(rows)) {
        return testing::AssertionFailure() << "only " << actual.size() << " bytes";
    }
    for (int y = 0; y < rows; ++y) {
        const auto row = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * stride);
        if (!std::equal(expected.begin() + row, expected.begin() + row + 3 * width, actual.begin() + row)) {
            return testing::AssertionFailure() << "row " << y << " differs";
        }
    }
    return testing::AssertionSuccess();
}

class StreamingGraph : public DllTest {
protected:
    // sinkBytes: the least the recording sink's buffers hold; sourceBytes: the source's buffers
    // (0: one frame), larger for frames that grow later.
    void Build(LONG width, LONG height, bool recordingSink = false, long sinkBytes = 0, long sourceBytes = 0) {
        ASSERT_NO_FATAL_FAILURE(BuildSourceAndFilter(width, height, sourceBytes));
        if (recordingSink) {
            sinkFilter_ = RecordingSink::Create(&sink_);
            sink_->AskForType(nullptr, sinkBytes);
            ASSERT_HR(S_OK, graph_->Add(sinkFilter_.Get(), L"Sink"));
            ASSERT_HR(S_OK, graph_->Connect(filter_.Get(), L"Out", sinkFilter_.Get(), L"In"));
        } else {
            callback_ = GrabberCallback::Create();
            ASSERT_TRUE(graph_->AddGrabberChain(callback_.Get(), filter_.Get()));
        }
    }

    // Our push source -> the filter, both in the graph; nothing downstream yet.
    void BuildSourceAndFilter(LONG width, LONG height, long sourceBytes = 0) {
        width_ = width;
        height_ = height;
        MediaType type;
        MakeVideoType(type, width, height);
        if (sourceBytes != 0) type.Get().lSampleSize = static_cast<ULONG>(sourceBytes);
        sourceFilter_ = PushSource::Create(type.Get(), &source_);
        filter_ = Dll().CreateFilter();
        ASSERT_TRUE(filter_);
        control_ = filter_.As<IQTZUshrpMsk>();
        ASSERT_HR(S_OK, graph_->Add(sourceFilter_.Get(), L"Source"));
        ASSERT_HR(S_OK, graph_->Add(filter_.Get(), L"Unsharp mask"));
        ASSERT_HR(S_OK, graph_->Connect(sourceFilter_.Get(), L"Out", filter_.Get(), L"In"));
    }

    void TearDown() override {
        if (sink_ != nullptr) {
            sink_->HoldSamples(false);
            sink_->KeepSamples(false);
        }
        graph_.reset();
        control_ = nullptr;
        filter_ = nullptr;
        sourceFilter_ = nullptr;
        sinkFilter_ = nullptr;
        callback_ = nullptr;
        DllTest::TearDown();
    }

    std::vector<uint8_t> Frame(uint32_t seed) const {
        return RandomFrame(width_, Rows(), Stride(width_), seed);
    }
    int Rows() const { return height_ < 0 ? -height_ : height_; }
    void SetSettings(LONG radius, LONG amount, LONG threshold) {
        control_->put_UseDefaultRadius(VARIANT_FALSE);
        control_->put_UseDefaultThreshold(VARIANT_FALSE);
        control_->put_Radius(radius);
        control_->put_UnsharpMask(amount);
        control_->put_Threshold(threshold);
    }

    LONG width_ = 0;
    LONG height_ = 0;
    ComPtr<IBaseFilter> sourceFilter_;
    PushSource* source_ = nullptr;
    ComPtr<IBaseFilter> filter_;
    ComPtr<IQTZUshrpMsk> control_;
    ComPtr<GrabberCallback> callback_;
    ComPtr<IBaseFilter> sinkFilter_;
    RecordingSink* sink_ = nullptr;
    std::unique_ptr<Graph> graph_ = std::make_unique<Graph>();
};

}  // namespace TestSupport
