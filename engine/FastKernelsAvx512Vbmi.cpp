// The AVX-512 loops once more, compiled with VBMI and VNNI as well: the same column pass, the row
// pass of wide kernels by byte dot products, and the combine by the byte lookups of CombinePlan.
#define QTZ_AVX512_VBMI 1
#include "FastKernelsAvx512.cpp"
