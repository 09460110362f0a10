// The integer Gaussian kernel and the blur of one line with it, for the reference path.
//
//   KernelHalfWidth, BuildBlurKernel    the kernel of a sigma (BlurKernelTest.cpp)
//   ConvolveLine, StoreBlurredLine      one line's sums and their bytes (LineBlurTest.cpp)
#include "SharpenEngine.h"

#include <algorithm>
#include <cmath>

namespace SharpenEngine {

int32_t KernelHalfWidth(double sigma) {
    return static_cast<int32_t>(sigma * 3.0);
}

uint32_t BuildBlurKernel(uint16_t* taps, double sigma, double* work) {
    const int32_t half = KernelHalfWidth(sigma);
    const int32_t count = 2 * half + 1;
    const double denominator = sigma * sigma * 2.0;
    const double cutoff = sigma * 3.0;

    // Each off-centre weight is the mean of 50 samples across the pixel's own interval, right ends
    // of equal steps, leaving out samples beyond three sigma.
    for (int32_t d = 1; d <= half; ++d) {
        double sum = 0.0;
        for (int32_t j = 1; j <= 50; ++j) {
            const double t = (d - 0.5) + j * 0.02;
            if (t > cutoff) continue;
            sum += std::exp(-(t * t) / denominator);
        }
        work[half + d] = sum * 0.02;
        work[half - d] = sum * 0.02;
    }

    // The centre samples run from 0.5 to 1.5, so the kernel gets a flat top of three nearly equal
    // taps. The factor is the double nearest to 1/51.
    double centre = 0.0;
    for (int32_t j = 0; j <= 50; ++j) {
        const double t = 0.5 + j * 0.02;
        centre += std::exp(-(t * t) / denominator);
    }
    work[half] = centre * 0.0196078431372549;

    double divisor = 0.0;
    for (int32_t i = 0; i < half; ++i) {
        if (work[i] != 0.0) {
            divisor = work[i];
            break;
        }
    }

    uint32_t kernelSum = 0;
    for (int32_t i = 0; i < count; ++i) {
        work[i] /= divisor;
        taps[i] = static_cast<uint16_t>(work[i] + 0.5);
        kernelSum += taps[i];
    }
    return kernelSum;
}

void ConvolveLine(const uint8_t* line, int32_t n, const LineAccumulators& accumulators,
                  const uint16_t* taps, int32_t halfWidth) {
    const int32_t last = n - 1;
    for (int c = 0; c < 3; ++c) {
        const uint8_t* channel = line + c;
        uint32_t* out = accumulators.channel[c];
        for (int32_t i = 0; i < n; ++i) {
            uint32_t sum = uint32_t{taps[halfWidth]} * channel[3 * i];
            for (int32_t j = 0; j < halfWidth; ++j) {
                const int32_t left = std::max(i - halfWidth + j, 0);
                const int32_t right = std::min(i + halfWidth - j, last);
                sum += uint32_t{taps[j]} * (uint32_t{channel[3 * left]} + channel[3 * right]);
            }
            out[i] = sum;
        }
    }
}

void StoreBlurredLine(int32_t n, const LineAccumulators& accumulators, uint8_t* out,
                      uint32_t kernelSum) {
    for (int32_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            const uint32_t value = accumulators.channel[c][i] / kernelSum;
            out[3 * i + c] = static_cast<uint8_t>(std::min<uint32_t>(value, 255));
        }
    }
}

}  // namespace SharpenEngine
