// The dividers of ExactDivision.h, found per kernel sum; FastKernelsTest.cpp checks them for
// every accumulator value of every kernel (BlurPlan.DividersAreExactForEveryAccumulatorValue).
#include "ExactDivision.h"

#include <algorithm>
#include <cmath>

namespace SharpenEngine {

namespace {

// m = ceil(2^shift / divisor) when it fits below limit and the error bound holds, else 0.
uint64_t ExactMultiplier(uint32_t divisor, uint32_t largestDividend, int32_t shift, uint64_t limit) {
    const uint64_t power = uint64_t{1} << shift;
    const uint64_t multiplier = (power + divisor - 1) / divisor;
    if (multiplier >= limit) return 0;
    const uint64_t error = multiplier * divisor - power;
    return error * largestDividend < power ? multiplier : 0;
}

// The bound above is sufficient, not necessary; 16-bit dividends are few enough to try them all.
uint64_t CheckedNarrowMultiplier(uint32_t divisor, uint32_t largestDividend, int32_t shift) {
    const uint64_t power = uint64_t{1} << shift;
    const uint64_t multiplier = (power + divisor - 1) / divisor;
    if (multiplier >= (1u << 16)) return 0;
    for (uint64_t value = 0; value <= largestDividend; ++value) {
        if ((value * multiplier) >> shift != value / divisor) return 0;
    }
    return multiplier;
}

}  // namespace

NarrowDivider FindNarrowDivider(uint32_t divisor, uint32_t largestDividend) {
    NarrowDivider divider;
    if (divisor == 0 || largestDividend > 0xFFFF) return divider;
    // For divisor 3 and dividends to 65535, shift 0 gives 21846 with error 2, which fails the
    // bound, and the full check fails at 32768 (10923, not 10922). Shift 1 gives 43691 with error
    // 1, which passes.
    for (int32_t shift = 0; shift < 16; ++shift) {
        uint64_t multiplier = ExactMultiplier(divisor, largestDividend, 16 + shift, 1u << 16);
        if (multiplier == 0) multiplier = CheckedNarrowMultiplier(divisor, largestDividend, 16 + shift);
        if (multiplier != 0) {
            divider.valid = true;
            divider.multiplier = static_cast<uint16_t>(multiplier);
            divider.shift = shift;
            return divider;
        }
    }
    return divider;
}

WideDivider FindWideDivider(uint32_t divisor, uint32_t largestDividend) {
    WideDivider divider;
    if (divisor == 0 || largestDividend >= (1u << 24)) return divider;
    // Products of two floats below 2^24 are exact in double.
    float scale = 1.0f / static_cast<float>(divisor);
    while (static_cast<double>(scale) * divisor < 1.0) scale = std::nextafter(scale, 2.0f);
    for (uint32_t quotient = 0; quotient <= largestDividend / divisor; ++quotient) {
        // The largest dividend with this quotient, capped for the final one: divisor 3 and largest
        // 10 give 2, 5, 8 and 10. Smaller dividends have smaller products, so testing this one is
        // enough.
        const uint64_t last = std::min<uint64_t>(uint64_t{quotient + 1} * divisor - 1, largestDividend);
        const float below = std::nextafter(static_cast<float>(quotient + 1), 0.0f);
        if (static_cast<double>(last) * scale > static_cast<double>(below)) return divider;
    }
    divider.valid = true;
    divider.scale = scale;
    return divider;
}

}  // namespace SharpenEngine
