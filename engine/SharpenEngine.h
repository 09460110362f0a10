// The sharpening engine: an integer-Gaussian unsharp mask over packed RGB24 frames.
//
// Pure computation on memory the caller owns: nothing here allocates, reports errors or needs a
// platform header. The three bytes of a pixel are three independent channels; nothing depends on
// their colour order. Its functions live in BlurKernel.cpp (the kernel, one line's blur) and
// FrameDriver.cpp (the combine, the frame); the tests are in tests/engine (BlurKernelTest.cpp,
// LineBlurTest.cpp, CombineTest.cpp, FrameDriverTest.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace SharpenEngine {

constexpr int32_t kMinRadius = 1;
constexpr int32_t kMaxRadius = 100;
constexpr int32_t kMinAmount = 0;
constexpr int32_t kMaxAmount = 500;
constexpr int32_t kMinThreshold = 0;
constexpr int32_t kMaxThreshold = 255;

// What a filter or a tool uses when nobody says otherwise.
constexpr int32_t kDefaultRadius = 1;
constexpr int32_t kDefaultAmount = 250;
constexpr int32_t kDefaultThreshold = 0;

// Tap count of the widest kernel any radius in range produces (half-width 22).
constexpr int32_t kMaxKernelTaps = 45;

// One 32-bit accumulator array per channel, each with room for the longest line blurred.
struct LineAccumulators {
    uint32_t* channel[3];
};

enum class TransposeDirection { Forward, Back };

// Bytes in a row of n RGB24 pixels padded to a multiple of 4: (n * 24 + 31) / 32 * 4.
constexpr std::size_t RowStride(int32_t n) {
    return (static_cast<std::size_t>(n) * 24 + 31) / 32 * 4;
}

// Blur width in pixels for a radius setting.
double BlurSigma(int32_t radius);

// Kernel half-width N for a blur width: sigma * 3 truncated toward zero.
int32_t KernelHalfWidth(double sigma);

// Fills taps and work with 2N + 1 entries each and returns the sum of the taps.
uint32_t BuildBlurKernel(uint16_t* taps, double sigma, double* work);

// Convolves the n pixels of line with the symmetric kernel, end pixels replicated, into entries
// 0 to n - 1 of each accumulator array.
void ConvolveLine(const uint8_t* line, int32_t n, const LineAccumulators& accumulators,
                  const uint16_t* taps, int32_t halfWidth);

// Writes n pixels to out: each accumulator divided by kernelSum, capped at 255. out may be the
// line that ConvolveLine read.
void StoreBlurredLine(int32_t n, const LineAccumulators& accumulators, uint8_t* out,
                      uint32_t kernelSum);

// Input: b rows of a pixels (stride RowStride(a)); output: a rows of b pixels (stride RowStride(b)).
// Forward: output row x, pixel k = input row b - 1 - k, pixel x.
// Back:    output row a - 1 - x, pixel y = input row y, pixel x.
void TransposeImage(const uint8_t* from, uint8_t* to, TransposeDirection direction, int32_t a,
                    int32_t b);

// Replaces the 3n blur bytes of destination by the thresholded unsharp combination with source.
void CombineUnsharpLine(const uint8_t* source, int32_t n, uint8_t* destination, int32_t amount,
                        int32_t threshold);

// Sharpens one width x height frame from source into destination (a different buffer of the same
// layout). transposed holds width * RowStride(height) bytes; each accumulator array
// max(width, height) entries; taps and work the 2N + 1 entries of radius. A width or height below 1
// leaves destination untouched.
void SharpenFrame(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height,
                  int32_t radius, int32_t amount, int32_t threshold, uint8_t* transposed,
                  const LineAccumulators& accumulators, uint16_t* taps, double* work);

}  // namespace SharpenEngine
