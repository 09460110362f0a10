#include "ExactDivision.h"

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
    for (int32_t shift = 0; shift < 63; ++shift) {
        const uint64_t multiplier =
            ExactMultiplier(divisor, largestDividend, shift, uint64_t{1} << 32);
        if (multiplier != 0) {
            divider.multiplier = static_cast<uint32_t>(multiplier);
            divider.shift = shift;
            return divider;
        }
    }
    return divider;
}

}  // namespace SharpenEngine
