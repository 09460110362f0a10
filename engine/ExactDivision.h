// Division of a blur accumulator by the kernel sum as a multiplication.
//
// 16-bit lanes: floor(v * m / 2^s) equals floor(v / d) for every v up to the largest dividend when
// e * largest < 2^s, with m = ceil(2^s / d) and e = m * d - 2^s; the finder picks the smallest such
// shift (or one checked value by value). 32-bit lanes: a product in single precision, truncated.
// The tests check every dividend of every kernel exhaustively (FastKernelsTest.cpp).
#pragma once

#include <cstdint>

namespace SharpenEngine {

// For 16-bit lanes: q = ((v * multiplier) >> 16) >> shift, multiplier < 2^16 (an unsigned
// multiply-high); valid only when the dividends fit in 16 bits and such a multiplier exists.
struct NarrowDivider {
    bool valid = false;
    uint16_t multiplier = 0;
    int32_t shift = 0;
};

// For 32-bit lanes: q = truncate(float(v) * scale), scale the smallest float with scale * d >= 1.
// Valid when every dividend converts exactly (below 2^24) and the exact product of the last
// dividend of each quotient q is at most the float below q + 1: then the product truncates to
// the quotient however the processor rounds it (any rounding mode, or none at all as in x87's
// wider registers), since rounding is monotonic and whole numbers are floats.
struct WideDivider {
    bool valid = false;
    float scale = 0;
};

NarrowDivider FindNarrowDivider(uint32_t divisor, uint32_t largestDividend);
WideDivider FindWideDivider(uint32_t divisor, uint32_t largestDividend);

inline uint32_t Divide(uint32_t value, NarrowDivider divider) {
    return ((value * divider.multiplier) >> 16) >> divider.shift;
}

inline uint32_t Divide(uint32_t value, WideDivider divider) {
    return static_cast<uint32_t>(static_cast<float>(value) * divider.scale);
}

}  // namespace SharpenEngine
