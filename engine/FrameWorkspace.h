// Owns the work buffers that SharpenFrame needs for frames of one size, for callers that are happy
// to allocate with the standard library (tools, tests, benchmarks). Used by FrameDriverTest.cpp.
#pragma once

#include "SharpenEngine.h"

#include <algorithm>
#include <vector>

namespace SharpenEngine {

class FrameWorkspace {
public:
    // Throws std::bad_alloc when the buffers do not fit in memory.
    FrameWorkspace(int32_t width, int32_t height)
        : width_(width),
          height_(height),
          transposed_(static_cast<std::size_t>(width) * RowStride(height)),
          taps_(kMaxKernelTaps),
          work_(kMaxKernelTaps) {
        const std::size_t longest = static_cast<std::size_t>(std::max(width, height));
        for (auto& channel : channels_) channel.resize(longest);
    }

    void Sharpen(const uint8_t* source, uint8_t* destination, int32_t radius, int32_t amount,
                 int32_t threshold) {
        const LineAccumulators accumulators{
            {channels_[0].data(), channels_[1].data(), channels_[2].data()}};
        SharpenFrame(source, destination, width_, height_, radius, amount, threshold,
                     transposed_.data(), accumulators, taps_.data(), work_.data());
    }

private:
    int32_t width_;
    int32_t height_;
    std::vector<uint8_t> transposed_;
    std::vector<uint32_t> channels_[3];
    std::vector<uint16_t> taps_;
    std::vector<double> work_;
};

}  // namespace SharpenEngine
