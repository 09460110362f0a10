/*
 * Tests the reference sharpening path against results worked out another way or known beforehand:
 * an independent computation, flat frames, a zero amount, reordered channels. Whole-frame cases
 * mostly go through Sharpen, which sizes a FrameWorkspace for the frame and runs it into a buffer
 * prefilled with a marker byte; a few tests call the transpose, line and frame functions directly.
 * Pixels take three bytes in rows padded to RowStride(width), and whole buffers are compared, so
 * padding counts too. MarkPadding gives source padding the same marker, which makes a padding byte
 * left alone equal to one copied from the source.
 */
#include "FrameWorkspace.h"
#include "IndependentUnsharpMask.h"
#include "SharpenEngine.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using namespace SharpenEngine;
using TestSupport::IndependentSharpen;
using TestSupport::RandomFrame;

namespace {

// A pixel may hold this value by chance, so a whole frame, not a single byte, shows whether the
// pixels were written.
constexpr uint8_t kSentinel = 0x5A;

std::vector<uint8_t> Sharpen(const std::vector<uint8_t>& source, int32_t width, int32_t height,
                             int32_t radius, int32_t amount, int32_t threshold) {
    std::vector<uint8_t> destination(source.size(), kSentinel);
    FrameWorkspace workspace(width, height);
    workspace.Sharpen(source.data(), destination.data(), radius, amount, threshold);
    return destination;
}

// Sets every padding byte of a frame to the sentinel.
void MarkPadding(std::vector<uint8_t>& frame, int32_t width, int32_t height) {
    // Padding runs from 3 * width up to the stride: for width 5 that is byte 15 alone of a 16-byte
    // row, and for width 4 the range is empty.
    const std::size_t stride = RowStride(width);
    for (int32_t y = 0; y < height; ++y) {
        for (std::size_t i = 3 * static_cast<std::size_t>(width); i < stride; ++i) {
            frame[static_cast<std::size_t>(y) * stride + i] = kSentinel;
        }
    }
}

// Widths 1 to 4 need 1, 2, 3 and 0 padding bytes, so the first four cases cover every remainder;
// width 5 starts the cycle again with 15 bytes rounded up to 16.
TEST(RowStride, RoundsThreeBytesAPixelUpToFour) {
    EXPECT_EQ(RowStride(1), 4u);
    EXPECT_EQ(RowStride(2), 8u);
    EXPECT_EQ(RowStride(3), 12u);
    EXPECT_EQ(RowStride(4), 12u);
    EXPECT_EQ(RowStride(5), 16u);
    EXPECT_EQ(RowStride(1920), 5760u);
}

TEST(Transpose, ForwardThenBackRestoresTheImage) {
    const int32_t a = 5, b = 3;  // b rows of a pixels
    std::vector<uint8_t> image = RandomFrame(a, b, RowStride(a), 7);
    MarkPadding(image, a, b);
    // The output has a rows of b pixels. With b = 3 a row holds 9 bytes in a stride of 12, so the
    // buffer takes 60 bytes.
    std::vector<uint8_t> transposed(static_cast<std::size_t>(a) * RowStride(b), kSentinel);
    TransposeImage(image.data(), transposed.data(), TransposeDirection::Forward, a, b);

    // Output row x, pixel k = input row b - 1 - k, pixel x.
    for (int32_t x = 0; x < a; ++x) {
        for (int32_t k = 0; k < b; ++k) {
            for (int c = 0; c < 3; ++c) {
                // For x = 0 and k = 0 this compares the start of the output with pixel 0 of input
                // row 2, the bottom row: the image is turned a quarter clockwise, not mirrored.
                EXPECT_EQ(transposed[static_cast<std::size_t>(x) * RowStride(b) + static_cast<std::size_t>(3 * k + c)],
                          image[static_cast<std::size_t>(b - 1 - k) * RowStride(a) + static_cast<std::size_t>(3 * x + c)]);
            }
        }
    }
    std::vector<uint8_t> back(image.size(), kSentinel);
    // The sizes are swapped because the input now has a rows of b pixels. Both image and back
    // start with the marker in their padding, so the comparison also fails if Back writes another
    // value there.
    TransposeImage(transposed.data(), back.data(), TransposeDirection::Back, b, a);
    EXPECT_EQ(back, image);
}

struct FrameCase {
    int32_t width;
    int32_t height;
    int32_t radius;
    int32_t amount;
    int32_t threshold;
};

// PrintToStringParamName makes test names from this text, and a name may hold only letters, digits
// and underscores; a negative field would put a minus sign in it.
std::ostream& operator<<(std::ostream& out, const FrameCase& f) {
    return out << f.width << "x" << f.height << "_radius" << f.radius << "_amount" << f.amount
               << "_threshold" << f.threshold;
}

class FrameDriver : public testing::TestWithParam<FrameCase> {};

// Random pixels through the engine and through the independent computation, padding marked.
TEST_P(FrameDriver, MatchesTheIndependentComputation) {
    const FrameCase& f = GetParam();
    const std::size_t stride = RowStride(f.width);
    // The seed comes from the case, so a failing frame can be made again: 5x7 with radius 1 gives
    // 655 + 7 + 1 = 663.
    std::vector<uint8_t> source = RandomFrame(f.width, f.height, stride,
                                              static_cast<uint32_t>(f.width * 131 + f.height + f.radius));
    MarkPadding(source, f.width, f.height);
    const std::vector<uint8_t> original = source;

    const std::vector<uint8_t> result = Sharpen(source, f.width, f.height, f.radius, f.amount, f.threshold);
    EXPECT_EQ(source, original) << "the source is read only";
    EXPECT_EQ(result, IndependentSharpen(source, f.width, f.height, stride, f.radius, f.amount, f.threshold));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameDriver, testing::Values(
    FrameCase{1, 1, 1, 250, 0},
    FrameCase{37, 1, 1, 250, 0},     // one pixel high
    FrameCase{1, 29, 10, 250, 0},    // one pixel wide
    FrameCase{5, 7, 1, 250, 0},      // 1 padding byte a row
    FrameCase{6, 7, 20, 250, 3},     // 2 padding bytes
    FrameCase{7, 7, 100, 500, 0},    // 3 padding bytes
    FrameCase{8, 8, 98, 100, 20},    // no padding
    FrameCase{9, 61, 45, 137, 7},    // taller than wide
    FrameCase{64, 3, 100, 250, 255}, // wide and flat, kernel longer than the columns
    FrameCase{33, 21, 1, 0, 0},
    FrameCase{20, 30, 77, 499, 1}),
    testing::PrintToStringParamName());

// Blurring a flat frame gives the same colour again, so there is no difference to amplify,
// whatever the amount. The three channel values differ so that mixed-up channels would show.
TEST(FrameDriverEdges, OneColourFramesComeBackUnchanged) {
    for (const FrameCase f : {FrameCase{13, 9, 1, 500, 0}, FrameCase{10, 3, 100, 250, 255},
                              FrameCase{2, 17, 50, 1, 1}}) {
        std::vector<uint8_t> frame(RowStride(f.width) * static_cast<std::size_t>(f.height));
        for (int32_t y = 0; y < f.height; ++y) {
            for (int32_t x = 0; x < f.width; ++x) {
                uint8_t* pixel = &frame[static_cast<std::size_t>(y) * RowStride(f.width) + static_cast<std::size_t>(3 * x)];
                pixel[0] = 12;
                pixel[1] = 250;
                pixel[2] = 99;
            }
        }
        MarkPadding(frame, f.width, f.height);
        EXPECT_EQ(Sharpen(frame, f.width, f.height, f.radius, f.amount, f.threshold), frame);
    }
}

TEST(FrameDriverEdges, AmountZeroGivesTheSource) {
    std::vector<uint8_t> frame = RandomFrame(11, 5, RowStride(11), 3);
    MarkPadding(frame, 11, 5);
    EXPECT_EQ(Sharpen(frame, 11, 5, 60, 0, 0), frame);
}

TEST(FrameDriverEdges, OnePixelHighBlursOnlyAlongTheRow) {
    // With a single row, the column blur returns every pixel as it is, so the result is the row
    // blur combined with the source.
    const int32_t width = 25;
    std::vector<uint8_t> row = RandomFrame(width, 1, RowStride(width), 11);
    const std::vector<uint8_t> result = Sharpen(row, width, 1, 30, 250, 0);

    std::vector<uint16_t> taps(kMaxKernelTaps);
    std::vector<double> work(kMaxKernelTaps);
    std::vector<uint32_t> channels[3];
    for (auto& channel : channels) channel.resize(width);
    // Each channel has width entries of its own, since ConvolveLine leaves its sums there for
    // StoreBlurredLine to read.
    const LineAccumulators accumulators{{channels[0].data(), channels[1].data(), channels[2].data()}};
    const double sigma = BlurSigma(30);
    const uint32_t sum = BuildBlurKernel(taps.data(), sigma, work.data());
    std::vector<uint8_t> expected(row.size(), kSentinel);
    ConvolveLine(row.data(), width, accumulators, taps.data(), KernelHalfWidth(sigma));
    StoreBlurredLine(width, accumulators, expected.data(), sum);
    // The three calls depend on their order: StoreBlurredLine needs the sums and the kernel's
    // total, and the combine then reads the blurred row from expected and replaces it there with
    // the sharpened one.
    CombineUnsharpLine(row.data(), width, expected.data(), 250, 0);
    EXPECT_EQ(result, expected);
}

TEST(FrameDriverEdges, ColourOrderDoesNotMatter) {
    const int32_t width = 19, height = 14;
    const std::size_t stride = RowStride(width);
    const std::vector<uint8_t> frame = RandomFrame(width, height, stride, 5);
    std::vector<uint8_t> rotated = frame;  // BGR -> GBR in every pixel
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(3 * x);
            // A rotation moves all three channels, where swapping two would leave one in its
            // place: (10, 20, 30) becomes (20, 30, 10).
            rotated[at] = frame[at + 1];
            rotated[at + 1] = frame[at + 2];
            rotated[at + 2] = frame[at];
        }
    }
    const std::vector<uint8_t> plain = Sharpen(frame, width, height, 40, 300, 2);
    const std::vector<uint8_t> permuted = Sharpen(rotated, width, height, 40, 300, 2);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(3 * x);
            EXPECT_EQ(permuted[at], plain[at + 1]);
            EXPECT_EQ(permuted[at + 1], plain[at + 2]);
            EXPECT_EQ(permuted[at + 2], plain[at]);
        }
    }
}

TEST(FrameDriverEdges, EmptySizesLeaveTheDestinationAlone) {
    const std::vector<uint8_t> source(64, 1);
    std::vector<uint8_t> destination(64, kSentinel);
    std::vector<uint8_t> transposed(64);
    std::vector<uint16_t> taps(kMaxKernelTaps);
    std::vector<double> work(kMaxKernelTaps);
    uint32_t channel[16];
    const LineAccumulators accumulators{{channel, channel, channel}};
    for (const auto& [w, h] : {std::pair{0, 4}, {4, 0}, {-3, 4}, {4, -1}}) {
        // Called directly with fixed 64-byte buffers, since a workspace would be built from these
        // very dimensions. The source holds ones, so a stray copy would differ from the marker.
        SharpenFrame(source.data(), destination.data(), w, h, 1, 250, 0, transposed.data(),
                     accumulators, taps.data(), work.data());
        EXPECT_EQ(destination, std::vector<uint8_t>(64, kSentinel)) << w << "x" << h;
    }
}

}  // namespace
