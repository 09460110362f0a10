// The unsharp-mask frame driver of the reference path: blur rows, blur columns through a
// transposed copy, combine.
//
//   BlurSigma, TransposeImage       the radius's sigma, the copy the columns are blurred in
//   CombineUnsharpLine              the combine in double arithmetic (CombineTest.cpp)
//   SharpenFrame                    the whole frame (FrameDriverTest.cpp, against an independent
//                                   computation)
#include "SharpenEngine.h"

#include <cmath>
#include <cstring>

namespace SharpenEngine {

// Radius 10 gives (2 * 2 + 0.5) / 3 = 1.5, and radius 0 still gives about 0.83, so sigma is not
// zero there. Multiplying by a rounded third can differ in the last bit from dividing by 3.
double BlurSigma(int32_t radius) {
    return ((radius * 0.1 + 1.0) * 2 + 0.5) * (1.0 / 3.0);
}

// Makes quarter turns rather than a plain transpose, Back undoing Forward. The source has b rows
// of a pixels, the result a rows of b, so the return trip swaps the sizes. In a 4 by 3 frame,
// pixel 1 of row 0 goes to row 1, pixel 2, and Back returns it. The buffers must not overlap.
void TransposeImage(const uint8_t* from, uint8_t* to, TransposeDirection direction, int32_t a,
                    int32_t b) {
    const std::size_t fromStride = RowStride(a);
    const std::size_t toStride = RowStride(b);
    for (int32_t x = 0; x < a; ++x) {
        const int32_t toRow = direction == TransposeDirection::Forward ? x : a - 1 - x;
        uint8_t* out = to + toRow * toStride;
        for (int32_t k = 0; k < b; ++k) {
            const int32_t fromRow = direction == TransposeDirection::Forward ? b - 1 - k : k;
            std::memcpy(out + 3 * k, from + fromRow * fromStride + 3 * x, 3);
        }
    }
}

// On entry destination holds the blurred line, and each byte is replaced by its result. Original
// 100, blurred 80, amount 150 and threshold 5 give detail 30 and the result 125.
void CombineUnsharpLine(const uint8_t* source, int32_t n, uint8_t* destination, int32_t amount,
                        int32_t threshold) {
    const double factor = amount * 0.01;
    for (int32_t i = 0; i < 3 * n; ++i) {
        const int32_t original = source[i];
        const int32_t difference = original - destination[i];
        const double detail = difference * factor;
        double value = original;
        // The test is strict: a detail equal to the threshold leaves the original.
        if (std::fabs(detail) > threshold) {
            const int32_t sign = difference > 0 ? 1 : -1;
            value = (detail + original) - sign * threshold;
        }
        // The cast truncates, so halves round up; clamping must come before the narrowing to a
        // byte, which would wrap.
        int32_t result = static_cast<int32_t>(value + 0.5);
        if (result > 255) result = 255;
        if (result < 0) result = 0;
        destination[i] = static_cast<uint8_t>(result);
    }
}

// The source is read again by the last loop, after destination has been overwritten, so the two
// must not overlap. The accumulators must serve lines of both width and height.
void SharpenFrame(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height,
                  int32_t radius, int32_t amount, int32_t threshold, uint8_t* transposed,
                  const LineAccumulators& accumulators, uint16_t* taps, double* work) {
    if (width < 1 || height < 1) return;

    const double sigma = BlurSigma(radius);
    const int32_t half = KernelHalfWidth(sigma);
    const uint32_t kernelSum = BuildBlurKernel(taps, sigma, work);
    const std::size_t frameStride = RowStride(width);
    const std::size_t transposedStride = RowStride(height);

    for (int32_t y = 0; y < height; ++y) {
        ConvolveLine(source + y * frameStride, width, accumulators, taps, half);
        StoreBlurredLine(width, accumulators, destination + y * frameStride, kernelSum);
    }

    TransposeImage(destination, transposed, TransposeDirection::Forward, width, height);
    for (int32_t x = 0; x < width; ++x) {
        // Each line is blurred in place, as ConvolveLine has read it before StoreBlurredLine
        // writes over it from the accumulators.
        uint8_t* line = transposed + x * transposedStride;
        ConvolveLine(line, height, accumulators, taps, half);
        StoreBlurredLine(height, accumulators, line, kernelSum);
    }
    TransposeImage(transposed, destination, TransposeDirection::Back, height, width);

    for (int32_t y = 0; y < height; ++y) {
        CombineUnsharpLine(source + y * frameStride, width, destination + y * frameStride, amount,
                           threshold);
    }
}

}  // namespace SharpenEngine
