// The scalar loops: the arithmetic of FastKernels.h with no vectors, for any processor.
#include "FastKernels.h"

namespace SharpenEngine {

namespace {

void BlurScalar(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t length) {
    BlurSpan(rows, plan, out, 0, length);
}

void CombineScalar(const uint8_t* source, const uint8_t* blurred, uint8_t* out, int32_t length,
                   const CombinePlan& plan) {
    CombineSpan(source, blurred, out, 0, length, plan);
}

}  // namespace

const KernelSet& ScalarKernels() {
    static const KernelSet kernels{BlurScalar, BlurRowByRows<BlurScalar>, CombineScalar,
                                   BlurThenCombine<BlurScalar, CombineScalar>, nullptr, nullptr};
    return kernels;
}

}  // namespace SharpenEngine
