// The instruction sets of the fast path, widest first, one row each: the public enum, the names,
// the kernel sets' declarations and the table that the engine chooses from are all made from it.
//
//   ROW(enumerator, name, kernels, test)
//
// name is what QTZ_USM_ISA takes; kernels the function of the set's own file (compiled with its
// own flags in EngineSources.cmake) that returns its KernelSet; test what the processor must have,
// as __builtin_cpu_supports features through QTZ_CPU_HAS. These rows exist on x86 only: a build
// for another processor keeps their names, never supports them and runs the last path, scalar,
// which needs no row. A new path is its kernel file, its row here and its line in
// EngineSources.cmake.
#pragma once

#define QTZ_X86_INSTRUCTION_SETS(ROW)                                                                  \
    ROW(Avx512Vbmi, "avx512vbmi", Avx512VbmiKernels,                                                   \
        QTZ_CPU_HAS("avx2") && QTZ_CPU_HAS("avx512f") && QTZ_CPU_HAS("avx512bw") &&                     \
            QTZ_CPU_HAS("avx512vbmi") && QTZ_CPU_HAS("avx512vnni"))                                    \
    ROW(Avx512, "avx512", Avx512Kernels,                                                               \
        QTZ_CPU_HAS("avx2") && QTZ_CPU_HAS("avx512f") && QTZ_CPU_HAS("avx512bw"))                        \
    ROW(Avx2, "avx2", Avx2Kernels, QTZ_CPU_HAS("avx2"))                                                \
    ROW(Sse2, "sse2", Sse2Kernels, QTZ_CPU_HAS("sse2"))
