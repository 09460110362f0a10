// AVX2: 32 bytes a step; the only file compiled with -mavx2. Unpacks and packs work within each
// 128-bit half, and every unpack here is undone by the matching pack, so bytes keep their order.
#include "FastKernels.h"

#include <immintrin.h>

namespace SharpenEngine {

namespace {

inline __m256i Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline __m256i Broadcast16(uint32_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
inline __m256i TapPair(uint32_t first, uint32_t second) {
    return _mm256_set1_epi32(static_cast<int>(first | (second << 16)));
}

inline __m256i DivideWide(__m256i v, __m256i multiplier, __m128i shift) {
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(v, multiplier), shift);
    const __m256i odd =
        _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v, 32), multiplier), shift);
    return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

// Each folded product tap * (a + b) comes from one maddubs on the interleaved bytes (a, b); the
// plan allows this path only when that product fits a signed 16-bit lane.
void BlurNarrow(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t length) {
    const int32_t half = plan.half;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i centreTap = Broadcast16(plan.taps[half]);
    const __m256i multiplier = Broadcast16(plan.narrowDivider.multiplier);
    const __m128i shift = _mm_cvtsi32_si128(plan.narrowDivider.shift);
    __m256i tapBytes[kMaxKernelTaps / 2];
    for (int32_t k = 0; k < half; ++k) tapBytes[k] = _mm256_set1_epi8(static_cast<char>(plan.taps[k]));
    int32_t i = 0;
    for (; i + 32 <= length; i += 32) {
        const __m256i centre = Load(rows[half] + i);
        __m256i low = _mm256_mullo_epi16(_mm256_unpacklo_epi8(centre, zero), centreTap);
        __m256i high = _mm256_mullo_epi16(_mm256_unpackhi_epi8(centre, zero), centreTap);
        for (int32_t k = 0; k < half; ++k) {
            const __m256i a = Load(rows[k] + i);
            const __m256i b = Load(rows[2 * half - k] + i);
            low = _mm256_add_epi16(low, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), tapBytes[k]));
            high = _mm256_add_epi16(high, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), tapBytes[k]));
        }
        low = _mm256_srl_epi16(_mm256_mulhi_epu16(low, multiplier), shift);
        high = _mm256_srl_epi16(_mm256_mulhi_epu16(high, multiplier), shift);
        Store(out + i, _mm256_packus_epi16(low, high));
    }
    BlurSpan(rows, plan, out, i, length);
}

inline void PairSums(const uint8_t* a, const uint8_t* b, __m256i& low, __m256i& high) {
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i va = Load(a);
    const __m256i vb = Load(b);
    low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(va, vb), ones);
    high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(va, vb), ones);
}

inline void MultiplyAdd(__m256i firstLow, __m256i firstHigh, __m256i secondLow, __m256i secondHigh,
                        __m256i taps, __m256i (&sum)[4]) {
    sum[0] = _mm256_add_epi32(sum[0], _mm256_madd_epi16(_mm256_unpacklo_epi16(firstLow, secondLow), taps));
    sum[1] = _mm256_add_epi32(sum[1], _mm256_madd_epi16(_mm256_unpackhi_epi16(firstLow, secondLow), taps));
    sum[2] = _mm256_add_epi32(sum[2], _mm256_madd_epi16(_mm256_unpacklo_epi16(firstHigh, secondHigh), taps));
    sum[3] = _mm256_add_epi32(sum[3], _mm256_madd_epi16(_mm256_unpackhi_epi16(firstHigh, secondHigh), taps));
}

void BlurWide(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t length) {
    const int32_t half = plan.half;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(plan.wideDivider.multiplier));
    const __m128i shift = _mm_cvtsi32_si128(plan.wideDivider.shift);
    int32_t i = 0;
    for (; i + 32 <= length; i += 32) {
        __m256i sum[4] = {zero, zero, zero, zero};
        int32_t k = 0;
        for (; k + 1 < half; k += 2) {
            __m256i firstLow, firstHigh, secondLow, secondHigh;
            PairSums(rows[k] + i, rows[2 * half - k] + i, firstLow, firstHigh);
            PairSums(rows[k + 1] + i, rows[2 * half - k - 1] + i, secondLow, secondHigh);
            MultiplyAdd(firstLow, firstHigh, secondLow, secondHigh,
                        TapPair(plan.taps[k], plan.taps[k + 1]), sum);
        }
        const __m256i centre = Load(rows[half] + i);
        const __m256i centreLow = _mm256_unpacklo_epi8(centre, zero);
        const __m256i centreHigh = _mm256_unpackhi_epi8(centre, zero);
        if (k < half) {
            __m256i pairLow, pairHigh;
            PairSums(rows[k] + i, rows[2 * half - k] + i, pairLow, pairHigh);
            MultiplyAdd(pairLow, pairHigh, centreLow, centreHigh,
                        TapPair(plan.taps[k], plan.taps[half]), sum);
        } else {
            MultiplyAdd(centreLow, centreHigh, zero, zero, TapPair(plan.taps[half], 0), sum);
        }
        const __m256i low = _mm256_packs_epi32(DivideWide(sum[0], multiplier, shift),
                                               DivideWide(sum[1], multiplier, shift));
        const __m256i high = _mm256_packs_epi32(DivideWide(sum[2], multiplier, shift),
                                                DivideWide(sum[3], multiplier, shift));
        Store(out + i, _mm256_packus_epi16(low, high));
    }
    BlurSpan(rows, plan, out, i, length);
}

void Blur(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t length) {
    if (plan.narrow) {
        BlurNarrow(rows, plan, out, length);
    } else {
        BlurWide(rows, plan, out, length);
    }
}

// The formula of CombinePlan on 16-bit lanes; packus does the final clamp.
struct CombineConstants {
    explicit CombineConstants(const CombinePlan& plan)
        : whole(_mm256_set1_epi16(plan.whole)),
          part(_mm256_set1_epi16(plan.part)),
          smallestChange(_mm256_set1_epi16(plan.smallestChange)),
          threshold(_mm256_set1_epi16(static_cast<int16_t>(plan.threshold))),
          bias(_mm256_set1_epi16(static_cast<int16_t>(kCombineBias))),
          offset(_mm256_set1_epi16(256)),
          multiplier(_mm256_set1_epi16(static_cast<int16_t>(plan.byTwentyFive.multiplier))),
          shift(_mm_cvtsi32_si128(plan.byTwentyFive.shift)) {}
    __m256i whole, part, smallestChange, threshold, bias, offset, multiplier;
    __m128i shift;
};

inline __m256i CombineLanes(__m256i original, __m256i blurred, const CombineConstants& k) {
    const __m256i d = _mm256_sub_epi16(original, blurred);
    const __m256i negative = _mm256_cmpgt_epi16(_mm256_setzero_si256(), d);
    const __m256i magnitude = _mm256_sub_epi16(_mm256_xor_si256(d, negative), negative);
    const __m256i change = _mm256_cmpgt_epi16(magnitude, k.smallestChange);
    const __m256i biased = _mm256_add_epi16(_mm256_mullo_epi16(d, k.part), k.bias);
    const __m256i fraction = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_srli_epi16(biased, 2), k.multiplier), k.shift);
    const __m256i signedThreshold = _mm256_sub_epi16(_mm256_xor_si256(k.threshold, negative), negative);
    __m256i detail = _mm256_add_epi16(_mm256_mullo_epi16(d, k.whole), fraction);
    detail = _mm256_sub_epi16(detail, _mm256_add_epi16(signedThreshold, k.offset));
    return _mm256_add_epi16(original, _mm256_and_si256(detail, change));
}

void Combine(const uint8_t* source, const uint8_t* blurred, uint8_t* out, int32_t length,
             const CombinePlan& plan) {
    if (!plan.formula) {
        CombineSpan(source, blurred, out, 0, length, plan);
        return;
    }
    const CombineConstants k(plan);
    const __m256i zero = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 32 <= length; i += 32) {
        const __m256i o = Load(source + i);
        const __m256i b = Load(blurred + i);
        const __m256i low = CombineLanes(_mm256_unpacklo_epi8(o, zero), _mm256_unpacklo_epi8(b, zero), k);
        const __m256i high = CombineLanes(_mm256_unpackhi_epi8(o, zero), _mm256_unpackhi_epi8(b, zero), k);
        Store(out + i, _mm256_packus_epi16(low, high));
    }
    CombineSpan(source, blurred, out, i, length, plan);
}

}  // namespace

const KernelSet& Avx2Kernels() {
    static const KernelSet kernels{Blur, Combine};
    return kernels;
}

}  // namespace SharpenEngine
