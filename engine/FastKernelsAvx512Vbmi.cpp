// The AVX-512 loops once more, compiled with VBMI as well: the same blur, and the combine by the
// byte lookups of CombinePlan.
#define QTZ_AVX512_VBMI 1
#include "FastKernelsAvx512.cpp"
