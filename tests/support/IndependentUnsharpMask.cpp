/*
 * Computes an unsharp mask on packed frames of three bytes per pixel and makes pictures to feed
 * it. The radius gives a kernel of integer taps, the kernel blurs the frame across and then down,
 * and the difference between source and blur, scaled and reduced by the threshold, is added back
 * to the source. Rows are addressed through the stride throughout, so padding bytes take no part
 * in the arithmetic.
 */
#include "IndependentUnsharpMask.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace TestSupport {

// Rounds the row up to a multiple of 4: width 5 needs 15 bytes and gets 16, width 4 needs 12 and
// keeps 12.
std::size_t PaddedStride(int width) {
    const std::size_t bytes = 3 * static_cast<std::size_t>(width);
    return (bytes + 3) & ~static_cast<std::size_t>(3);
}

IndependentKernel IndependentBlurKernel(int radius) {
    // Radius 10 gives (2 * 2 + 0.5) / 3 = 1.5 for sigma, hence a half width of 4 (4.5 cut down)
    // and 9 taps.
    const double sigma = ((radius * 0.1 + 1.0) * 2 + 0.5) * (1.0 / 3.0);
    IndependentKernel kernel;
    kernel.halfWidth = static_cast<int>(sigma * 3.0);
    const int n = kernel.halfWidth;
    const auto gauss = [&](double t) { return std::exp(-(t * t) / (2.0 * sigma * sigma)); };

    // Weight of distance d: mean over 50 right-end samples of [d - 1/2, d + 1/2], none past 3 sigma.
    std::vector<double> weight(static_cast<std::size_t>(n) + 1);
    for (int d = 1; d <= n; ++d) {
        double sum = 0.0;
        for (int j = 1; j <= 50; ++j) {
            const double t = (d - 0.5) + j * 0.02;
            if (t <= sigma * 3.0) sum += gauss(t);
        }
        weight[static_cast<std::size_t>(d)] = sum * 0.02;
    }
    // The centre weight is a mean of 51 samples from 0.5 to 1.5, both ends included; the factor
    // below is 1/51.
    double centre = 0.0;
    for (int j = 0; j <= 50; ++j) centre += gauss(0.5 + j * 0.02);
    weight[0] = centre * 0.0196078431372549;

    // Dividing by the outermost weight makes the outermost tap exactly 1. Weights don't grow with
    // distance, so no tap is 0 and the sum used as a divisor can't be 0 either.
    const double outermost = weight[static_cast<std::size_t>(n)];
    kernel.taps.assign(static_cast<std::size_t>(2 * n + 1), 0);
    for (int k = -n; k <= n; ++k) {
        const double w = weight[static_cast<std::size_t>(std::abs(k))] / outermost;
        const auto tap = static_cast<uint32_t>(std::floor(w + 0.5));
        kernel.taps[static_cast<std::size_t>(k + n)] = tap;
        kernel.sum += tap;
    }
    return kernel;
}

std::vector<uint8_t> IndependentSharpen(const std::vector<uint8_t>& source, int width, int height,
                                        std::size_t stride, int radius, int amount, int threshold) {
    const IndependentKernel kernel = IndependentBlurKernel(radius);
    const int n = kernel.halfWidth;
    const auto at = [&](const std::vector<uint8_t>& image, int x, int y, int c) {
        // Coordinates outside the picture read its nearest edge pixel, so x = -2 reads column 0.
        // Width and height must be at least 1 for the clamp to have a valid range.
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return static_cast<uint32_t>(image[static_cast<std::size_t>(y) * stride +
                                           static_cast<std::size_t>(3 * x + c)]);
    };

    std::vector<uint8_t> horizontal = source;
    std::vector<uint8_t> blurred = source;
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<uint8_t>& from = pass == 0 ? source : horizontal;
        std::vector<uint8_t>& to = pass == 0 ? horizontal : blurred;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    uint64_t sum = 0;
                    for (int k = -n; k <= n; ++k) {
                        const uint32_t tap = kernel.taps[static_cast<std::size_t>(k + n)];
                        sum += tap * (pass == 0 ? at(from, x + k, y, c) : at(from, x, y + k, c));
                    }
                    // The division drops the fraction, and it does so in both passes because the
                    // first one stores bytes. A flat area is unchanged: 200 * sum / sum is 200.
                    to[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(3 * x + c)] =
                        static_cast<uint8_t>(std::min<uint64_t>(sum / kernel.sum, 255));
                }
            }
        }
    }

    // Starting from a copy of the source carries the padding over, as the loop below writes only 3
    // * width bytes in a row.
    std::vector<uint8_t> result = source;
    const double factor = amount * 0.01;
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < 3 * width; ++i) {
            const std::size_t at_byte = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(i);
            const double original = source[at_byte];
            // The amount is a percentage. With source 120, blur 100, amount 150 and threshold 5
            // the detail is 30 and the value 30 + 120 - 5 = 145. With 100 and 120 swapped it is
            // -30, giving 75. A detail within the threshold leaves the byte alone.
            const double detail = (source[at_byte] - blurred[at_byte]) * factor;
            double value = original;
            if (detail > threshold) value = detail + original - threshold;
            if (detail < -threshold) value = detail + original + threshold;
            const double rounded = std::trunc(value + 0.5);
            // The clamp comes before the cast, because converting a double outside the byte range
            // is undefined.
            result[at_byte] = static_cast<uint8_t>(std::clamp(rounded, 0.0, 255.0));
        }
    }
    return result;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes everywhere. The padding
// is random too, as the whole stride is filled.
std::vector<uint8_t> RandomFrame(int /*width*/, int height, std::size_t stride, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> frame(stride * static_cast<std::size_t>(height));
    for (auto& byte : frame) byte = static_cast<uint8_t>(random() >> 24);
    return frame;
}

std::vector<uint8_t> GradientFrame(int width, int height, std::size_t stride) {
    // Padding keeps this value, while every pixel byte is overwritten below.
    std::vector<uint8_t> frame(stride * static_cast<std::size_t>(height), 0xA5);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &frame[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(3 * x)];
            // The ramp runs from 0 to 255: width 5 gives 0, 63, 127, 191, 255. The lower bound of
            // 1 avoids a division by zero in a picture one pixel wide.
            pixel[0] = static_cast<uint8_t>((x * 255) / std::max(width - 1, 1));
            pixel[1] = static_cast<uint8_t>((y * 255) / std::max(height - 1, 1));
            // This channel wraps round: x + y = 40 gives 280, stored as 24.
            pixel[2] = static_cast<uint8_t>(((x + y) * 7) & 0xFF);
        }
    }
    return frame;
}

}  // namespace TestSupport
