// The inner loops of the fast path, one set per instruction set, and the plan they share.
//
// A blur step reads 2N + 1 byte rows (for the row pass: one padded row at byte offsets 3m; for the
// column pass: the row-blurred rows above and below) and writes their weighted sum divided by the
// kernel sum, truncated, exactly as ConvolveLine and StoreBlurredLine compute it per channel.
#pragma once

#include "ExactDivision.h"
#include "SharpenEngine.h"

#include <cstdint>

namespace SharpenEngine {

struct BlurPlan {
    int32_t radius = 0;
    int32_t half = 0;                   // N
    uint32_t sum = 0;                   // K
    uint16_t taps[kMaxKernelTaps] = {};
    // 16-bit lanes hold every partial sum when 255 K fits and each folded product
    // tap * (a + b) fits a signed 16-bit lane.
    bool narrow = false;
    NarrowDivider narrowDivider;
    WideDivider wideDivider;
};

// Builds the kernel with BuildBlurKernel and chooses the lane width and dividers.
void PlanBlur(int32_t radius, BlurPlan& plan);

// The combine as a table: entry source * 256 + blurred is CombineUnsharpLine's byte; four bytes
// beyond the last entry let a 32-bit gather read the last one.
constexpr int32_t kCombineTableSize = 256 * 256 + 4;
void BuildCombineTable(int32_t amount, int32_t threshold, uint8_t* table);

struct KernelSet {
    // out[i] = sum over m of taps[m] * rows[m][i], divided by K, for i in [0, length).
    void (*blur)(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t length);
    // out[i] = table[source[i] * 256 + blurred[i]] for i in [0, length).
    void (*combine)(const uint8_t* source, const uint8_t* blurred, uint8_t* out, int32_t length,
                    const uint8_t* table);
};

const KernelSet& ScalarKernels();
#if defined(QTZ_ENGINE_X86)
const KernelSet& Sse2Kernels();
const KernelSet& Avx2Kernels();
#endif

// The scalar arithmetic, which every vector loop also uses for its tail. Internal linkage: each
// instruction-set file gets its own copy, compiled with its own flags.
namespace {

inline void BlurSpan(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t begin,
                     int32_t end) {
    const int32_t half = plan.half;
    const uint8_t* centre = rows[half];
    for (int32_t i = begin; i < end; ++i) {
        uint32_t sum = uint32_t{plan.taps[half]} * centre[i];
        for (int32_t k = 0; k < half; ++k) {
            sum += uint32_t{plan.taps[k]} * (uint32_t{rows[k][i]} + rows[2 * half - k][i]);
        }
        out[i] = static_cast<uint8_t>(plan.narrow ? Divide(sum, plan.narrowDivider)
                                                  : Divide(sum, plan.wideDivider));
    }
}

inline void CombineSpan(const uint8_t* source, const uint8_t* blurred, uint8_t* out, int32_t begin,
                        int32_t end, const uint8_t* table) {
    for (int32_t i = begin; i < end; ++i) {
        out[i] = table[(uint32_t{source[i]} << 8) | blurred[i]];
    }
}

}  // namespace

}  // namespace SharpenEngine
