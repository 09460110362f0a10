// The plans that the loops of every instruction set share.
#include "FastKernels.h"

namespace SharpenEngine {

namespace {

// A group of two pairs costs what the 32-bit path costs for them, so only groups of three or more
// pairs are worth their widening.
void PlanWideGroups(BlurPlan& plan) {
    constexpr int32_t kSmallestGroup = 3;
    plan.wideGroupCount = 0;
    int32_t k = 0;
    for (;;) {
        int32_t end = k;
        uint32_t taps = 0;
        while (end < plan.half && plan.taps[end] <= 64 && taps + 2u * plan.taps[end] <= kWideGroupTaps) {
            taps += 2u * plan.taps[end++];
        }
        if (end - k < kSmallestGroup) return;
        plan.wideGroupEnd[plan.wideGroupCount++] = static_cast<uint8_t>(end);
        k = end;
    }
}

}  // namespace

void PlanBlur(int32_t radius, BlurPlan& plan) {
    double work[kMaxKernelTaps];
    const double sigma = BlurSigma(radius);
    plan.radius = radius;
    plan.half = KernelHalfWidth(sigma);
    plan.sum = BuildBlurKernel(plan.taps, sigma, work);
    uint32_t largestTap = 0;
    for (int32_t i = 0; i <= 2 * plan.half; ++i) {
        if (plan.taps[i] > largestTap) largestTap = plan.taps[i];
    }
    const uint32_t largest = 255 * plan.sum;
    plan.narrowDivider = FindNarrowDivider(plan.sum, largest);
    plan.wideDivider = FindWideDivider(plan.sum, largest);
    plan.narrow = plan.narrowDivider.valid && largestTap * 510 <= 32767;
    PlanWideGroups(plan);
}

void PlanCombine(int32_t amount, int32_t threshold, CombinePlan& plan) {
    // Each table row comes from the reference combine itself, so ties round exactly as it rounds them.
    uint8_t source[258];
    uint8_t blurred[258];
    for (int32_t original = 0; original < 256; ++original) {
        for (int32_t b = 0; b < 258; ++b) {
            source[b] = static_cast<uint8_t>(original);
            blurred[b] = static_cast<uint8_t>(b & 0xFF);
        }
        CombineUnsharpLine(source, 86, blurred, amount, threshold);
        for (int32_t b = 0; b < 256; ++b) plan.table[original * 256 + b] = blurred[b];
    }
    plan.amount = amount;
    plan.threshold = threshold;
    plan.whole = static_cast<int16_t>(amount / 100);
    plan.part = static_cast<int16_t>(amount % 100);
    plan.smallestChange = static_cast<int16_t>(amount == 0 ? 32767 : 100 * threshold / amount);
    plan.byTwentyFive = FindNarrowDivider(25, (99 * 255 + kCombineBias) / 4);
    plan.quarterShift = -1;
    for (int16_t k = 0; k <= 2; ++k) {
        const int32_t denominator = 1 << k;
        if (plan.part * denominator % 100 == 0) {
            plan.quarterShift = k;
            plan.quarterNumerator = static_cast<int16_t>(plan.part * denominator / 100);
            break;
        }
    }
    plan.formula = plan.byTwentyFive.valid;
    for (int32_t original = 0; original < 256 && plan.formula; ++original) {
        for (int32_t b = 0; b < 256; ++b) {
            if (CombineByFormula(original, b, plan) != plan.table[original * 256 + b]) {
                plan.formula = false;
                break;
            }
        }
    }
}

}  // namespace SharpenEngine
