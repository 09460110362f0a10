// AVX-512 (F and BW): the loops of VectorLoops.h at 64 bytes a step; the only file compiled with
// -mavx512bw alone. Rows shorter than a step take the AVX2 loops, which every processor with this
// path also has.
//
//   Avx512Kernels    VectorLoops.h's entry points on the layer of VectorAvx512.h
//
// Covered by FastKernelsTest.cpp and FrameSharpenerTest.cpp, as every set.
#include "FastKernels.h"
#include "VectorAvx512.h"
#include "VectorLoops.h"

namespace SharpenEngine {

const KernelSet& Avx512Kernels() {
    static const KernelSet kernels = VectorKernels<Avx512>();
    return kernels;
}

}  // namespace SharpenEngine
