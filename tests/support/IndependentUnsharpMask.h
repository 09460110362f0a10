// A second, deliberately plain computation of the unsharp mask, written from the mathematics rather
// than from the engine: a full (unfolded) kernel, edge clamping by index, a direct vertical pass
// with no transposition. Tests compare the engine and the tools with it.
#pragma once

#include <cstdint>
#include <vector>

namespace TestSupport {

struct IndependentKernel {
    std::vector<uint32_t> taps;  // 2N + 1 taps, index N the centre
    uint32_t sum = 0;
    int halfWidth = 0;
};

IndependentKernel IndependentBlurKernel(int radius);

// A packed frame with rows of `stride` bytes (stride >= 3 * width); padding is copied from source.
std::vector<uint8_t> IndependentSharpen(const std::vector<uint8_t>& source, int width, int height,
                                        std::size_t stride, int radius, int amount, int threshold);

// Deterministic test pictures.
std::vector<uint8_t> RandomFrame(int width, int height, std::size_t stride, uint32_t seed);
std::vector<uint8_t> GradientFrame(int width, int height, std::size_t stride);

std::size_t PaddedStride(int width);

}  // namespace TestSupport
