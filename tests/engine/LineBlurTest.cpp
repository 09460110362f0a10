/*
 * Tests the blur of one line of interleaved three-byte pixels, which runs in two steps.
 * ConvolveLine puts the weighted sum of each pixel's neighbours into 32-bit accumulators, one
 * array per channel, and StoreBlurredLine divides those by the kernel sum and writes bytes again.
 * A small helper holds the taps, half width, sum and accumulators for one radius, so both steps
 * work from matching values. Its accumulators keep the sums of the last blur, which lets some
 * tests look at them directly.
 */
#include "SharpenEngine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace SharpenEngine;

namespace {

// Kernel, accumulators and a blur of one line, as the frame driver would run it.
class LineBlur {
public:
    // The radius becomes a sigma first, and both the half width and the taps come from that same
    // sigma. `longest` counts pixels, not bytes; ConvolveLine is given no capacity, so a blurred
    // line must not exceed it.
    explicit LineBlur(int32_t radius, int32_t longest = 64)
        : taps_(kMaxKernelTaps), work_(kMaxKernelTaps) {
        const double sigma = BlurSigma(radius);
        half_ = KernelHalfWidth(sigma);
        sum_ = BuildBlurKernel(taps_.data(), sigma, work_.data());
        for (auto& channel : channels_) channel.assign(static_cast<std::size_t>(longest), 0);
    }

    // The pointers borrow this object's vectors and are good only while it lives.
    LineAccumulators Accumulators() {
        return {{channels_[0].data(), channels_[1].data(), channels_[2].data()}};
    }

    std::vector<uint8_t> Blur(const std::vector<uint8_t>& line) {
        const auto n = static_cast<int32_t>(line.size() / 3);
        ConvolveLine(line.data(), n, Accumulators(), taps_.data(), half_);
        // The 0xCC fill makes a byte that StoreBlurredLine leaves unwritten show up in
        // comparisons.
        std::vector<uint8_t> out(line.size(), 0xCC);
        StoreBlurredLine(n, Accumulators(), out.data(), sum_);
        return out;
    }

    const std::vector<uint32_t>& Channel(int c) const { return channels_[c]; }
    uint32_t Sum() const { return sum_; }
    int32_t Half() const { return half_; }
    const std::vector<uint16_t>& Taps() const { return taps_; }

private:
    std::vector<uint16_t> taps_;
    std::vector<double> work_;
    std::vector<uint32_t> channels_[3];
    int32_t half_ = 0;
    uint32_t sum_ = 0;
};

TEST(LineBlur, UniformLinesComeBackUnchanged) {
    for (int32_t radius : {1, 10, 55, 98, 100}) {
        for (int value : {0, 1, 128, 254, 255}) {
            LineBlur blur(radius);
            const std::vector<uint8_t> line(3 * 17, static_cast<uint8_t>(value));
            // Each accumulator holds value * sum, so dividing by that sum gives the value back
            // exactly, at the ends of the line too.
            EXPECT_EQ(blur.Blur(line), line) << "radius " << radius << " value " << value;
        }
    }
}

TEST(LineBlur, OnePixelComesBackUnchanged) {
    for (int32_t radius : {1, 50, 100}) {
        LineBlur blur(radius);
        const std::vector<uint8_t> pixel{3, 200, 91};
        EXPECT_EQ(blur.Blur(pixel), pixel) << radius;
    }
}

TEST(LineBlur, SinglePeakWithTheRadiusOneKernel) {
    LineBlur blur(1);
    std::vector<uint8_t> line(3 * 9, 0);
    line[3 * 4 + 1] = 255;  // green of pixel 4
    const std::vector<uint8_t> out = blur.Blur(line);
    // The taps stand in the proportion 1:5:5:5:1, 17 parts in all: 255 / 17 = 15 and 5 * 15 = 75.
    const uint8_t expectedGreen[9] = {0, 0, 15, 75, 75, 75, 15, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(out[3 * i + 0], 0) << i;
        EXPECT_EQ(out[3 * i + 1], expectedGreen[i]) << i;
        EXPECT_EQ(out[3 * i + 2], 0) << i;
    }
}

TEST(LineBlur, LineShorterThanTheKernelRepeatsItsEnds) {
    // Three pixels under the widest kernel: the same as the line with its end pixels repeated
    // far enough on both sides, blurred as an ordinary line, middle part kept.
    LineBlur blur(100);
    ASSERT_EQ(blur.Half(), 22);
    const std::vector<uint8_t> line{10, 20, 30, 100, 110, 120, 250, 0, 7};

    std::vector<uint8_t> padded;
    for (int i = 0; i < 22; ++i) padded.insert(padded.end(), line.begin(), line.begin() + 3);
    padded.insert(padded.end(), line.begin(), line.end());
    for (int i = 0; i < 22; ++i) padded.insert(padded.end(), line.end() - 3, line.end());

    const std::vector<uint16_t>& taps = blur.Taps();
    for (int pixel = 0; pixel < 3; ++pixel) {
        for (int c = 0; c < 3; ++c) {
            uint32_t sum = 0;
            // Output pixel p is centred on padded pixel p + 22, so its 45 taps (2 * 22 + 1) start
            // at padded pixel p.
            for (int k = 0; k < 45; ++k) sum += taps[static_cast<std::size_t>(k)] * padded[static_cast<std::size_t>(3 * (pixel + k) + c)];
            ASSERT_EQ(blur.Blur(line)[static_cast<std::size_t>(3 * pixel + c)], sum / blur.Sum());
        }
    }
}

TEST(LineBlur, AccumulatorsPeakAtFullWhite) {
    for (int32_t radius : {1, 98}) {
        LineBlur blur(radius);
        const std::vector<uint8_t> line(3 * 30, 255);
        blur.Blur(line);
        for (int c = 0; c < 3; ++c) {
            // White gives the largest sums possible. Even 45 taps of 65535 would reach
            // 752,014,125, which fits in 32 bits.
            for (int i = 0; i < 30; ++i) EXPECT_EQ(blur.Channel(c)[static_cast<std::size_t>(i)], 255 * blur.Sum());
        }
    }
}

TEST(LineBlur, ConvolveWritesOnlyTheLineLength) {
    LineBlur blur(1, 8);
    LineAccumulators accumulators = blur.Accumulators();
    // Index 5 is the first entry past a five-pixel line, still inside the eight allocated.
    for (int c = 0; c < 3; ++c) accumulators.channel[c][5] = 0xDEADBEEF;
    const std::vector<uint8_t> line(3 * 5, 9);
    blur.Blur(line);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(blur.Channel(c)[5], 0xDEADBEEFu);
}

TEST(LineBlur, StoreCapsAt255AndTruncates) {
    // Each array is one channel and each index one pixel. With sum 17, 17 * 255 + 16 truncates to
    // 255, 17 * 300 is capped from 300, and 16 gives 0.
    uint32_t first[3] = {17 * 255 + 16, 17 * 300, 16};
    uint32_t second[3] = {0, 17 * 255, 34};
    uint32_t third[3] = {33, 1, 17 * 1000};
    const LineAccumulators accumulators{{first, second, third}};
    uint8_t out[9];
    StoreBlurredLine(3, accumulators, out, 17);
    const uint8_t expected[9] = {255, 0, 1, 255, 255, 0, 0, 2, 255};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(LineBlur, StoreMayOverwriteTheLineItRead) {
    LineBlur blur(10);
    std::vector<uint8_t> line(3 * 20);
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(i * 37 % 251);
    const std::vector<uint8_t> expected = blur.Blur(line);
    ConvolveLine(line.data(), 20, blur.Accumulators(), blur.Taps().data(), blur.Half());
    // Storing needs only the accumulators, which are complete by now, so the source bytes can be
    // replaced.
    StoreBlurredLine(20, blur.Accumulators(), line.data(), blur.Sum());
    EXPECT_EQ(line, expected);
}

}  // namespace
