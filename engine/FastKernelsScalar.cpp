// The scalar loops: the arithmetic of FastKernels.h with no vectors, for any processor, and the
// defaults of every KernelSet. Covered by FastKernelsTest.cpp (every set, scalar among them).
#include "FastKernels.h"

namespace SharpenEngine {

void BlurScalar(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t length) {
    BlurSpan(rows, plan, out, 0, length);
}

void BlurRowScalar(const uint8_t* row, const BlurPlan& plan, uint8_t* out, int32_t length) {
    BlurRowByRows<BlurScalar>(row, plan, out, length);
}

void CombineScalar(const uint8_t* source, const uint8_t* blurred, uint8_t* out, int32_t length,
                   const CombinePlan& plan) {
    CombineSpan(source, blurred, out, 0, length, plan);
}

void BlurCombineScalar(const uint8_t* const* rows, const BlurPlan& plan, const uint8_t* source,
                       uint8_t* blurred, uint8_t* out, int32_t length, const CombinePlan& combine) {
    BlurThenCombine<BlurScalar, CombineScalar>(rows, plan, source, blurred, out, length, combine);
}

const KernelSet& ScalarKernels() {
    static const KernelSet kernels;
    return kernels;
}

}  // namespace SharpenEngine
