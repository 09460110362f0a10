// Division of a blur accumulator by the kernel sum as a multiply and a shift.
//
// floor(v * m / 2^s) equals floor(v / d) for every v up to the largest dividend when
// e * largest < 2^s, with m = ceil(2^s / d) and e = m * d - 2^s. The finders pick the smallest
// such shift (the narrow one also accepts a shift checked value by value); the tests check every dividend of every kernel exhaustively.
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

// For 32-bit lanes: q = (v * multiplier) >> shift, the product taken in 64 bits.
struct WideDivider {
    uint32_t multiplier = 0;
    int32_t shift = 0;
};

NarrowDivider FindNarrowDivider(uint32_t divisor, uint32_t largestDividend);
WideDivider FindWideDivider(uint32_t divisor, uint32_t largestDividend);

inline uint32_t Divide(uint32_t value, NarrowDivider divider) {
    return ((value * divider.multiplier) >> 16) >> divider.shift;
}

inline uint32_t Divide(uint32_t value, WideDivider divider) {
    return static_cast<uint32_t>((uint64_t{value} * divider.multiplier) >> divider.shift);
}

}  // namespace SharpenEngine
