// SSE2: 16 bytes a step. Compiled with the baseline flags of both Windows targets.
//
//   BlurNarrow, BlurWide    the blur of 16-bit sums and of 32-bit sums
//   Combine                 the formula of CombinePlan, ties compared one by one
//   Sse2Kernels             the set: the row pass and the fused combine made of these
//
// Covered by FastKernelsTest.cpp and FrameSharpenerTest.cpp, as every set.
#include "FastKernels.h"

#include <emmintrin.h>

namespace SharpenEngine {

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// The cast keeps the low 16 bits, so a multiplier above 32767 keeps its bit pattern and the
// unsigned multiplies read it whole.
inline __m128i Broadcast16(uint32_t v) { return _mm_set1_epi16(static_cast<short>(v)); }

// Two 16-bit taps in each 32-bit lane, for _mm_madd_epi16.
inline __m128i TapPair(uint32_t first, uint32_t second) {
    // The first tap lies in the low half, where unpacklo and unpackhi put their first operand:
    // taps 3 and 5 give 0x00050003. Madd reads both halves as signed, so each tap must stay below
    // 32768.
    return _mm_set1_epi32(static_cast<int>(first | (second << 16)));
}

// The quotients of four 32-bit lanes (see WideDivider).
inline __m128i DivideWide(__m128i v, __m128 scale) {
    // The conversion truncates: a product of 99.99 becomes 99, so the scale must not leave a whole
    // quotient just short of itself.
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(v), scale));
}

// Rows k and 2 * half - k share tap k, so rows holds 2 * half + 1 pointers while only taps 0 to
// half are read. The 16-bit sums wrap silently, so 255 times the sum of the whole kernel must fit
// in 65535, which allows a kernel sum of at most 257.
void BlurNarrow(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t length) {
    const int32_t half = plan.half;
    const __m128i zero = _mm_setzero_si128();
    const __m128i centreTap = Broadcast16(plan.taps[half]);
    const __m128i multiplier = Broadcast16(plan.narrowDivider.multiplier);
    const __m128i shift = _mm_cvtsi32_si128(plan.narrowDivider.shift);
    int32_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i centre = Load(rows[half] + i);
        __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi8(centre, zero), centreTap);
        __m128i high = _mm_mullo_epi16(_mm_unpackhi_epi8(centre, zero), centreTap);
        // Adding the mirrored rows first costs one multiply per pair and half; their sum is at
        // most 510. With half 0 only the centre counts.
        for (int32_t k = 0; k < half; ++k) {
            const __m128i tap = Broadcast16(plan.taps[k]);
            const __m128i a = Load(rows[k] + i);
            const __m128i b = Load(rows[2 * half - k] + i);
            const __m128i sumLow = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
            const __m128i sumHigh = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
            low = _mm_add_epi16(low, _mm_mullo_epi16(sumLow, tap));
            high = _mm_add_epi16(high, _mm_mullo_epi16(sumHigh, tap));
        }
        // Divides by multiplying and keeping the high 16 bits, then shifting. With multiplier
        // 52429 and shift 2, a divisor of 5, the sum 1000 gives 800 and then 200. The multiply
        // must be the unsigned one, as sums may pass 32767.
        low = _mm_srl_epi16(_mm_mulhi_epu16(low, multiplier), shift);
        high = _mm_srl_epi16(_mm_mulhi_epu16(high, multiplier), shift);
        Store(out + i, _mm_packus_epi16(low, high));
    }
    // BlurSpan finishes the bytes that fill no step: for length 40 those from 32 to 39, below 16
    // the whole row. Its arithmetic must match the vectors to the bit, or the row's end would
    // differ from the rest.
    BlurSpan(rows, plan, out, i, length);
}

// The 16-bit sums a + b of one symmetric tap pair, low and high halves of 16 bytes.
inline void PairSums(const uint8_t* a, const uint8_t* b, __m128i& low, __m128i& high) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    low = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
    high = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
}

// Adds taps (first, second) times the interleaved 16-bit values to four 32-bit accumulators.
inline void MultiplyAdd(__m128i firstLow, __m128i firstHigh, __m128i secondLow, __m128i secondHigh,
                        __m128i taps, __m128i (&sum)[4]) {
    // Interleaving sets each first value beside its second, so that madd yields first * tap +
    // second * tap in one 32-bit lane: 510 and 300 with taps 3 and 5 add 1530 + 1500 = 3030. The
    // four sums hold bytes 0-3, 4-7, 8-11 and 12-15, the order in which BlurWide packs them.
    sum[0] = _mm_add_epi32(sum[0], _mm_madd_epi16(_mm_unpacklo_epi16(firstLow, secondLow), taps));
    sum[1] = _mm_add_epi32(sum[1], _mm_madd_epi16(_mm_unpackhi_epi16(firstLow, secondLow), taps));
    sum[2] = _mm_add_epi32(sum[2], _mm_madd_epi16(_mm_unpacklo_epi16(firstHigh, secondHigh), taps));
    sum[3] = _mm_add_epi32(sum[3], _mm_madd_epi16(_mm_unpackhi_epi16(firstHigh, secondHigh), taps));
}

// 32-bit sums; the 16-bit pair sums (at most 510) and taps go two at a time through madd.
void BlurWide(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t length) {
    const int32_t half = plan.half;
    const __m128i zero = _mm_setzero_si128();
    const __m128 scale = _mm_set1_ps(plan.wideDivider.scale);
    int32_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i sum[4] = {zero, zero, zero, zero};
        int32_t k = 0;
        // Takes two mirrored pairs a turn and leaves one over when half is odd. For half 5 the
        // turns take pairs 0, 1 and 2, 3, and pair 4 remains; for half 4 none does.
        for (; k + 1 < half; k += 2) {
            __m128i firstLow, firstHigh, secondLow, secondHigh;
            PairSums(rows[k] + i, rows[2 * half - k] + i, firstLow, firstHigh);
            PairSums(rows[k + 1] + i, rows[2 * half - k - 1] + i, secondLow, secondHigh);
            MultiplyAdd(firstLow, firstHigh, secondLow, secondHigh,
                        TapPair(plan.taps[k], plan.taps[k + 1]), sum);
        }
        const __m128i centre = Load(rows[half] + i);
        const __m128i centreLow = _mm_unpacklo_epi8(centre, zero);
        const __m128i centreHigh = _mm_unpackhi_epi8(centre, zero);
        // The leftover pair shares its madd with the centre row, which has no mirror and so enters
        // once, not doubled.
        if (k < half) {
            __m128i pairLow, pairHigh;
            PairSums(rows[k] + i, rows[2 * half - k] + i, pairLow, pairHigh);
            MultiplyAdd(pairLow, pairHigh, centreLow, centreHigh,
                        TapPair(plan.taps[k], plan.taps[half]), sum);
        } else {
            MultiplyAdd(centreLow, centreHigh, zero, zero, TapPair(plan.taps[half], 0), sum);
        }
        // Quotients are at most 255, so the signed 32-to-16 pack never saturates.
        const __m128i low = _mm_packs_epi32(DivideWide(sum[0], scale),
                                            DivideWide(sum[1], scale));
        const __m128i high = _mm_packs_epi32(DivideWide(sum[2], scale),
                                             DivideWide(sum[3], scale));
        Store(out + i, _mm_packus_epi16(low, high));
    }
    BlurSpan(rows, plan, out, i, length);
}

// Both loops have one signature, so this serves as the single blur that the row pass and the fused
// combine are built on. A plan marked narrow whose sums pass 16 bits would wrap in BlurNarrow
// without notice.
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
        : whole(_mm_set1_epi16(plan.whole)),
          part(_mm_set1_epi16(plan.part)),
          smallestChange(_mm_set1_epi16(plan.smallestChange)),
          threshold(_mm_set1_epi16(static_cast<int16_t>(plan.threshold))),
          bias(_mm_set1_epi16(static_cast<int16_t>(kCombineBias))),
          offset(_mm_set1_epi16(256)),
          multiplier(_mm_set1_epi16(static_cast<int16_t>(plan.byTwentyFive.multiplier))),
          shift(_mm_cvtsi32_si128(plan.byTwentyFive.shift)),
          ones(_mm_set1_epi16(1)),
          tieCount(plan.tieCount) {
        // Only the first tieCount entries are set and the rest stay uninitialised, so loops must
        // stop at tieCount, which may not exceed kCombineTies.
        for (int32_t t = 0; t < tieCount; ++t) {
            tieDifference[t] = _mm_set1_epi16(plan.tieDifferences[t]);
            tieLimit[t] = _mm_set1_epi16(plan.tieLimitOf[t]);
        }
    }
    __m128i whole, part, smallestChange, threshold, bias, offset, multiplier;
    __m128i shift;
    __m128i ones;
    int32_t tieCount;
    __m128i tieDifference[kCombineTies];
    __m128i tieLimit[kCombineTies];
};

// Computes original + d * whole + fraction - threshold with the sign of d, where d is original -
// blurred, from -255 to 255. The lanes wrap instead of saturating, so the final value must fit a
// signed 16-bit lane for the caller's pack to clamp it rightly.
inline __m128i CombineLanes(__m128i original, __m128i blurred, const CombineConstants& k) {
    const __m128i d = _mm_sub_epi16(original, blurred);
    // The mask is -1 in negative lanes, and xor then subtract negates just those: -7 becomes 6,
    // then 7. The threshold gets its sign the same way below.
    const __m128i negative = _mm_cmpgt_epi16(_mm_setzero_si128(), d);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(d, negative), negative);
    const __m128i change = _mm_cmpgt_epi16(magnitude, k.smallestChange);
    // The bias lifts d * part to zero or above, because the shift and the high multiply that
    // divide it are unsigned. It makes the fraction 256 too large, which k.offset takes off again.
    const __m128i biased = _mm_add_epi16(_mm_mullo_epi16(d, k.part), k.bias);
    const __m128i fraction = _mm_srl_epi16(_mm_mulhi_epu16(_mm_srli_epi16(biased, 2), k.multiplier), k.shift);
    const __m128i signedThreshold = _mm_sub_epi16(_mm_xor_si128(k.threshold, negative), negative);
    __m128i detail = _mm_add_epi16(_mm_mullo_epi16(d, k.whole), fraction);
    detail = _mm_sub_epi16(detail, _mm_add_epi16(signedThreshold, k.offset));
    // Lanes whose difference is at most smallestChange add zero and keep the original byte.
    const __m128i value = _mm_add_epi16(original, _mm_and_si128(detail, change));
    if (k.tieCount == 0) return value;
    // Without a byte shuffle, each corrected difference is compared on its own.
    __m128i limit = _mm_setzero_si128();
    // A lane gets the limit of the tie its difference equals, or 0 if it equals none. The limits
    // are joined by or, so the tie differences must be distinct.
    for (int32_t t = 0; t < k.tieCount; ++t) {
        limit = _mm_or_si128(limit, _mm_and_si128(_mm_cmpeq_epi16(d, k.tieDifference[t]), k.tieLimit[t]));
    }
    // Lowers by one each value that is not above its limit: with limit 90, 90 becomes 89, while 91
    // becomes 90 and gets its one back from the -1 mask. Lanes without a tie have limit 0, so only
    // values of 0 or less drop, and those pack to 0 either way.
    return _mm_sub_epi16(_mm_sub_epi16(value, k.ones), _mm_cmpgt_epi16(value, limit));
}

void Combine(const uint8_t* source, const uint8_t* blurred, uint8_t* out, int32_t length,
             const CombinePlan& plan) {
    // Plans the lane formula does not cover go to the scalar loop for the whole row.
    if (!plan.formula) {
        CombineSpan(source, blurred, out, 0, length, plan);
        return;
    }
    const CombineConstants k(plan);
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i o = Load(source + i);
        const __m128i b = Load(blurred + i);
        const __m128i low = CombineLanes(_mm_unpacklo_epi8(o, zero), _mm_unpacklo_epi8(b, zero), k);
        const __m128i high = CombineLanes(_mm_unpackhi_epi8(o, zero), _mm_unpackhi_epi8(b, zero), k);
        Store(out + i, _mm_packus_epi16(low, high));
    }
    CombineSpan(source, blurred, out, i, length, plan);
}

}  // namespace

// Built once, on the first call. Entries not assigned here keep the defaults of KernelSet.
const KernelSet& Sse2Kernels() {
    static const KernelSet kernels = [] {
        KernelSet set;
        set.blur = Blur;
        set.blurRow = BlurRowByRows<Blur>;
        set.combine = Combine;
        set.blurCombine = BlurThenCombine<Blur, Combine>;
        return set;
    }();
    return kernels;
}

}  // namespace SharpenEngine
