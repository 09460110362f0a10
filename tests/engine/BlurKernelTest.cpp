/*
 * Checks the blur kernel for every radius in range: its symmetry, outer taps, sum and a few known
 * examples. KernelForRadius takes the usual path from radius to sigma, half width and taps, and
 * cuts the buffer to the kernel's length. The last test calls BuildBlurKernel directly, because it
 * looks at the memory after the taps.
 */
#include "SharpenEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace SharpenEngine;

namespace {

struct Kernel {
    std::vector<uint16_t> taps;
    uint32_t sum;
    int32_t half;
};

Kernel KernelForRadius(int32_t radius) {
    const double sigma = BlurSigma(radius);
    // The fill value 0xFFFF makes a tap that was never written stand out in the comparisons.
    Kernel kernel{std::vector<uint16_t>(kMaxKernelTaps, 0xFFFF), 0, KernelHalfWidth(sigma)};
    std::vector<double> work(kMaxKernelTaps);
    kernel.sum = BuildBlurKernel(kernel.taps.data(), sigma, work.data());
    // The half width excludes the centre tap: a half of 2 gives 5 taps.
    kernel.taps.resize(static_cast<std::size_t>(2 * kernel.half + 1));
    return kernel;
}

TEST(BlurKernel, EveryRadiusGivesASymmetricKernelWithUnitOuterTaps) {
    for (int32_t radius = kMinRadius; radius <= kMaxRadius; ++radius) {
        SCOPED_TRACE(radius);
        const double sigma = BlurSigma(radius);
        // The small margin allows for floating-point rounding at the ends of the range.
        EXPECT_GE(sigma, 0.9 - 1e-12);
        EXPECT_LE(sigma, 7.5 + 1e-12);

        const Kernel kernel = KernelForRadius(radius);
        // Radius 1 gives 2.7, so 2; radius 100 gives 22.5, so 22 and 45 taps.
        EXPECT_EQ(kernel.half, static_cast<int32_t>(std::floor(0.2 * radius + 2.5)));
        const auto count = kernel.taps.size();
        EXPECT_EQ(kernel.taps.front(), 1);
        EXPECT_EQ(kernel.taps.back(), 1);
        uint32_t sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(kernel.taps[i], kernel.taps[count - 1 - i]) << "tap " << i;
            EXPECT_GE(kernel.taps[i], 1);
            sum += kernel.taps[i];
        }
        EXPECT_EQ(kernel.sum, sum);
        EXPECT_GE(kernel.sum, 14u);
        EXPECT_LE(kernel.sum, 2450u);
    }
}

TEST(BlurKernel, KnownKernels) {
    EXPECT_EQ(KernelForRadius(1).taps, (std::vector<uint16_t>{1, 5, 5, 5, 1}));
    EXPECT_EQ(KernelForRadius(1).sum, 17u);
    EXPECT_EQ(KernelForRadius(10).taps, (std::vector<uint16_t>{1, 5, 13, 25, 25, 25, 13, 5, 1}));
    // 2 x (1 + 5 + 13) + 3 x 25 = 113.
    EXPECT_EQ(KernelForRadius(10).sum, 113u);
    EXPECT_EQ(KernelForRadius(98).sum, 2450u);
    EXPECT_EQ(KernelForRadius(100).half, 22);
    EXPECT_EQ(KernelForRadius(100).sum, 1379u);
}

TEST(BlurKernel, LargestSumBelongsToRadius98) {
    int32_t largestAt = 0;
    uint32_t largest = 0;
    // The sum does not simply grow with the radius: 98 gives 2450 but 100 only 1379. So every
    // radius is tried.
    for (int32_t radius = kMinRadius; radius <= kMaxRadius; ++radius) {
        const uint32_t sum = KernelForRadius(radius).sum;
        if (sum > largest) {
            largest = sum;
            largestAt = radius;
        }
    }
    EXPECT_EQ(largestAt, 98);
    EXPECT_EQ(largest, 2450u);
}

TEST(BlurKernel, WritesNoTapPastTheKernel) {
    // Four elements beyond the largest kernel, all holding a marker, also reveal writes past the
    // normal buffer size.
    std::vector<uint16_t> taps(kMaxKernelTaps + 4, 0xBEEF);
    std::vector<double> work(kMaxKernelTaps + 4, -7.0);
    BuildBlurKernel(taps.data(), BlurSigma(1), work.data());
    // Radius 1 has five taps, so everything from index 5 on must still hold its marker.
    for (std::size_t i = 5; i < taps.size(); ++i) {
        EXPECT_EQ(taps[i], 0xBEEF) << i;
        EXPECT_EQ(work[i], -7.0) << i;
    }
    // Normalised weights: the outermost is exactly one.
    EXPECT_EQ(work[0], 1.0);
    EXPECT_EQ(work[4], 1.0);
}

}  // namespace
