// AVX-512 (F and BW): 64 bytes a step; the only file compiled with -mavx512bw, and, as
// FastKernelsAvx512Vbmi.cpp, once more with VBMI and VNNI as well (QTZ_AVX512_VBMI), whose byte
// permutes give the combine its lookups and, with the byte dot products, the wide kernels their
// row pass. The other loops are the AVX2 file's at twice the width. Unpacks, packs
// and byte shuffles work within each 128-bit quarter, and every unpack is undone by the matching
// pack, so bytes keep their order; the tie lookups, 16 bytes wide, are broadcast to every
// quarter. Comparisons give mask registers, which take the place of the AVX2 file's sign and
// and-masks. Rows shorter than a step take the AVX2 loops, which every processor with this path
// also has.
#include "FastKernels.h"
#include "KernelVariants.h"

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics give the lanes their masked forms leave alone a self-initialised
// undefined value, which its own -Wuninitialized and -Wmaybe-uninitialized then report in every caller (GCC 13 no
// longer does).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstddef>
#include <type_traits>

#ifndef QTZ_AVX512_VBMI
#define QTZ_AVX512_VBMI 0
#endif

namespace SharpenEngine {

namespace {

constexpr int32_t kStep = 64;

inline __m512i Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
inline void Store(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
inline __m512i Broadcast16(uint32_t v) { return _mm512_set1_epi16(static_cast<short>(v)); }
// The low and high unpack halves of v with zero bytes. On 32-bit x86, with eight vector registers,
// a register of zeros is one too many (and a 64-bit mask constant would come from memory each
// step): the unpack of v with itself, shifted, instead.
inline __m512i WidenLow(__m512i v) {
    if constexpr (kEightVectorRegisters) return _mm512_srli_epi16(_mm512_unpacklo_epi8(v, v), 8);
    return _mm512_unpacklo_epi8(v, _mm512_setzero_si512());
}
inline __m512i WidenHigh(__m512i v) {
    if constexpr (kEightVectorRegisters) return _mm512_srli_epi16(_mm512_unpackhi_epi8(v, v), 8);
    return _mm512_unpackhi_epi8(v, _mm512_setzero_si512());
}

// 16 bytes in each 128-bit quarter.
inline __m512i Quarters(const uint8_t* bytes) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// Sinks: what happens to 64 blurred bytes at offset i.
struct StoreSink {
    uint8_t* out;
    void operator()(int32_t i, __m512i low, __m512i high) const {
        Store(out + i, _mm512_packus_epi16(low, high));
    }
};

// The formula of CombinePlan on 16-bit lanes; packus does the final clamp.
struct CombineConstants {
    explicit CombineConstants(const CombinePlan& plan)
        : whole(_mm512_set1_epi16(plan.whole)),
          smallestChange(_mm512_set1_epi16(plan.smallestChange)),
          threshold(_mm512_set1_epi16(static_cast<int16_t>(plan.threshold))),
          quarterNumerator(_mm512_set1_epi16(plan.quarterNumerator)),
          quarterHalf(_mm512_set1_epi16(static_cast<int16_t>(plan.quarterShift > 0 ? 1 << (plan.quarterShift - 1) : 0))),
          quarterShift(_mm_cvtsi32_si128(plan.quarterShift > 0 ? plan.quarterShift : 0)),
          partUp(_mm512_set1_epi16(static_cast<int16_t>((plan.part * 32768 + 99) / 100))),
          pairTaps(_mm512_set1_epi16(static_cast<int16_t>(static_cast<uint8_t>(plan.pairBlurredTap) |
                                                          (plan.pairSourceTap << 8)))),
          pairRounding(_mm512_set1_epi16(static_cast<int16_t>(plan.quarterShift > 0 ? 1 << (15 - plan.quarterShift) : 0))) {}
    __m512i whole, smallestChange, threshold;
    __m512i quarterNumerator, quarterHalf;
    __m128i quarterShift;
    __m512i partUp;
    // The pair taps, blurred in the low byte and source in the high one, as the bytes of
    // unpack(blurred, source) lie; 2^(15 - k) rounds the division by 2^k (mulhrs).
    __m512i pairTaps, pairRounding;
};

// The tie lookup of CombinePlan, only in the loops of the variants that correct ties.
struct TieConstants {
    explicit TieConstants(const CombinePlan& plan)
        : tieBase(_mm512_set1_epi16(plan.tieBase)),
          tieInverse(_mm512_set1_epi16(static_cast<int16_t>(plan.tieInverse))),
          tieLimitsLow(Quarters(plan.tieLimits)),
          tieLimitsHigh(Quarters(plan.tieLimits + 16)),
          tieShiftRight(_mm_cvtsi32_si128(plan.tieShift)),
          tieShiftLeft(_mm_cvtsi32_si128(16 - plan.tieShift)),
          rows0(Quarters(plan.tieRows[0])),
          rows1(Quarters(plan.tieRows[1])),
          limits0(Quarters(plan.tieRowLimits[0])),
          limits1(Quarters(plan.tieRowLimits[1])),
          single(_mm512_set1_epi8(static_cast<char>(plan.tieDifferences[0] < 0 ? -plan.tieDifferences[0]
                                                                                : plan.tieDifferences[0]))),
          singleAbove(_mm512_set1_epi8(static_cast<char>(plan.tieLimitOf[0] + 1))),
          singleDifference(_mm512_set1_epi16(plan.tieDifferences[0])),
          rowShift(_mm_cvtsi32_si128(plan.tieRowShift)) {}
    __m512i tieBase, tieInverse, tieLimitsLow, tieLimitsHigh;
    __m128i tieShiftRight, tieShiftLeft;
    __m512i rows0, rows1, limits0, limits1, single, singleAbove, singleDifference;
    __m128i rowShift;
};

// As in the AVX2 file, with the sign of d as a mask: T is subtracted where d > 0 and added where
// d < 0 (d = 0 never changes the source, since |d| > the smallest change fails for it).
template <class Variant>
QTZ_INLINE __m512i CombineValues(__m512i original, __m512i blurred, const CombineConstants& k) {
    const __m512i d = _mm512_sub_epi16(original, blurred);
    // -1 where d < 0: y = c 2^15 / 100 rounded up for d >= 0 and down for d < 0.
    const __m512i y = _mm512_add_epi16(k.partUp, _mm512_srai_epi16(d, 15));
    if (Variant::fraction == kHundredths && Variant::masked) {
        // On |d|, |detail| - T saturated at 0 is the threshold's mask too (see the AVX2 file).
        const __m512i magnitude = _mm512_abs_epi16(d);
        const __m512i size = _mm512_add_epi16(_mm512_mullo_epi16(magnitude, k.whole),
                                              _mm512_mulhrs_epi16(magnitude, y));
        const __m512i change = _mm512_subs_epu16(size, k.threshold);
        return _mm512_mask_sub_epi16(_mm512_add_epi16(original, change), _mm512_movepi16_mask(d), original,
                                     change);
    }
    const __m512i whole = _mm512_mullo_epi16(d, k.whole);
    __m512i detail;
    if (Variant::fraction == kHundredths) {
        detail = _mm512_add_epi16(whole, _mm512_mulhrs_epi16(d, y));
    } else if (Variant::fraction == kNoFraction) {
        detail = whole;
    } else {
        const __m512i parts =
            Variant::fraction == kShiftedDifference ? d : _mm512_mullo_epi16(d, k.quarterNumerator);
        detail = _mm512_add_epi16(whole, _mm512_sra_epi16(_mm512_add_epi16(parts, k.quarterHalf), k.quarterShift));
    }
    if (!Variant::masked) return _mm512_add_epi16(original, detail);
    const __mmask32 change = _mm512_cmpgt_epi16_mask(_mm512_abs_epi16(d), k.smallestChange);
    detail = _mm512_mask_add_epi16(_mm512_sub_epi16(detail, k.threshold), _mm512_movepi16_mask(d), detail,
                                   k.threshold);
    return _mm512_mask_add_epi16(original, change, original, detail);
}

struct NoTies {
    explicit NoTies(const CombinePlan&) {}
};

// The lookup index of each difference, as in the AVX2 file.
QTZ_INLINE __m512i TieSlots(__m512i d, const TieConstants& k) {
    const __m512i product = _mm512_mullo_epi16(_mm512_sub_epi16(d, k.tieBase), k.tieInverse);
    const __m512i rotated = _mm512_or_si512(_mm512_srl_epi16(product, k.tieShiftRight),
                                            _mm512_sll_epi16(product, k.tieShiftLeft));
    return _mm512_min_epu16(rotated, _mm512_set1_epi16(255));
}

// 64 combined bytes from the low and high unpack halves of the source and the blurred bytes.
template <class Variant, class Ties>
QTZ_INLINE __m512i CombineBytes(__m512i originalBytes, __m512i originalLow, __m512i originalHigh,
                                __m512i blurredLow, __m512i blurredHigh, const CombineConstants& k,
                                const Ties& t) {
    const __m512i low = CombineValues<Variant>(originalLow, blurredLow, k);
    const __m512i high = CombineValues<Variant>(originalHigh, blurredHigh, k);
    if constexpr (Variant::ties == kNoTies) {
        return _mm512_packus_epi16(low, high);
    } else if constexpr (Variant::ties == kTieSingleEvery) {
        // v - 1 on 16-bit lanes, where the pack clamps it.
        const __m512i ones = _mm512_set1_epi16(1);
        return _mm512_packus_epi16(
            _mm512_mask_sub_epi16(
                low, _mm512_cmpeq_epi16_mask(_mm512_sub_epi16(originalLow, blurredLow), t.singleDifference), low, ones),
            _mm512_mask_sub_epi16(
                high, _mm512_cmpeq_epi16_mask(_mm512_sub_epi16(originalHigh, blurredHigh), t.singleDifference), high,
                ones));
    } else if constexpr (Variant::ties == kTieSlots) {
        const __m512i slots = _mm512_packus_epi16(TieSlots(_mm512_sub_epi16(originalLow, blurredLow), t),
                                                  TieSlots(_mm512_sub_epi16(originalHigh, blurredHigh), t));
        const __m512i bias = _mm512_set1_epi8(0x70);
        const __m512i limits = _mm512_or_si512(
            _mm512_shuffle_epi8(t.tieLimitsLow, _mm512_adds_epu8(slots, bias)),
            _mm512_shuffle_epi8(t.tieLimitsHigh,
                                _mm512_adds_epu8(_mm512_sub_epi8(slots, _mm512_set1_epi8(16)), bias)));
        const __m512i zero = _mm512_setzero_si512();
        const __m512i ones = _mm512_set1_epi16(1);
        // v - 1 where v <= its limit.
        const __m512i correctedLow =
            _mm512_mask_sub_epi16(low, _mm512_cmple_epi16_mask(low, _mm512_unpacklo_epi8(limits, zero)), low, ones);
        const __m512i correctedHigh = _mm512_mask_sub_epi16(
            high, _mm512_cmple_epi16_mask(high, _mm512_unpackhi_epi8(limits, zero)), high, ones);
        return _mm512_packus_epi16(correctedLow, correctedHigh);
    } else {
        // |d| on the corrected side (0 on the other) and its row h; where the row's entry is |d|,
        // the clamped byte r drops by one (r = 0 stays), for the Every forms always and for the
        // others where r < limit + 1.
        const __m512i r = _mm512_packus_epi16(low, high);
        const __m512i ones = _mm512_set1_epi8(1);
        const __m512i blurredBytes = _mm512_packus_epi16(blurredLow, blurredHigh);
        const __m512i magnitude = Variant::positive ? _mm512_subs_epu8(originalBytes, blurredBytes)
                                                    : _mm512_subs_epu8(blurredBytes, originalBytes);
        __mmask64 corrected;
        if constexpr (Variant::ties == kTieSingle) {
            corrected = _mm512_mask_cmplt_epu8_mask(_mm512_cmpeq_epi8_mask(magnitude, t.single), r, t.singleAbove);
        } else {
            const __m512i row = _mm512_and_si512(_mm512_srl_epi16(magnitude, t.rowShift), _mm512_set1_epi8(0x0F));
            const bool every = Variant::ties == kTieRowEvery || Variant::ties == kTieRowsEvery;
            const bool second = Variant::ties == kTieRows || Variant::ties == kTieRowsEvery;
            corrected = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(t.rows0, row), magnitude);
            if (!every) corrected = _mm512_mask_cmplt_epu8_mask(corrected, r, _mm512_shuffle_epi8(t.limits0, row));
            if (second) {
                __mmask64 more = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(t.rows1, row), magnitude);
                if (!every) more = _mm512_mask_cmplt_epu8_mask(more, r, _mm512_shuffle_epi8(t.limits1, row));
                corrected = _kor_mask64(corrected, more);
            }
        }
        return _mm512_mask_subs_epu8(r, corrected, r, ones);
    }
}

// The combine of the variants with pair taps (see CombinePlan), on the blurred bytes.
template <class Variant>
QTZ_INLINE __m512i CombinePairs(__m512i original, __m512i blurred, const CombineConstants& k) {
    __m512i low = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(blurred, original), k.pairTaps);
    __m512i high = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(blurred, original), k.pairTaps);
    if (Variant::fraction != kNoFraction) {
        low = _mm512_mulhrs_epi16(low, k.pairRounding);
        high = _mm512_mulhrs_epi16(high, k.pairRounding);
    }
    return _mm512_packus_epi16(low, high);
}

template <class Variant>
struct CombineSink {
    CombineSink(const uint8_t* source_, uint8_t* out_, const CombinePlan& plan)
        : source(source_), out(out_), constants(plan), ties(plan) {}
    const uint8_t* source;
    uint8_t* out;
    CombineConstants constants;
    std::conditional_t<Variant::ties != kNoTies, TieConstants, NoTies> ties;
    QTZ_INLINE void operator()(int32_t i, __m512i low, __m512i high) const {
        const __m512i o = Load(source + i);
        if constexpr (Variant::byPairTaps) {
            Store(out + i, CombinePairs<Variant>(o, _mm512_packus_epi16(low, high), constants));
        } else {
            Store(out + i, CombineBytes<Variant>(o, WidenLow(o), WidenHigh(o), low, high, constants, ties));
        }
    }
    // The same from 64 blurred bytes.
    QTZ_INLINE void Bytes(int32_t i, __m512i blurred) const {
        if constexpr (Variant::byPairTaps) {
            Store(out + i, CombinePairs<Variant>(Load(source + i), blurred, constants));
        } else {
            (*this)(i, WidenLow(blurred), WidenHigh(blurred));
        }
    }
};

#if QTZ_AVX512_VBMI
// The combine by the byte lookups of CombinePlan: no 16-bit lanes, and the threshold and the tie
// corrections are in the tables, so that every setting takes the same few steps.
template <LookupShape ShapeVariant, bool TiesVariant, bool PositiveVariant>
struct LookupVariant {
    static constexpr LookupShape shape = ShapeVariant;
    static constexpr bool ties = TiesVariant;
    static constexpr bool positive = PositiveVariant;  // the side of the ties
};

// 256 byte entries: two permutes of two vectors each, chosen by the index's bit 7; or, for the
// window shape, one permute of the 128 entries from the side's `from`.
template <LookupShape Shape>
struct ByteLookup {
    ByteLookup(const uint8_t* entries, int32_t from)
        : first(Load(entries + (Shape == kWindowLookup ? from : 0))),
          second(Load(entries + (Shape == kWindowLookup ? from : 0) + 64)),
          third(Shape == kFullLookup ? Load(entries + 128) : _mm512_setzero_si512()),
          fourth(Shape == kFullLookup ? Load(entries + 192) : _mm512_setzero_si512()) {}
    QTZ_INLINE __m512i operator()(__m512i index) const {
        if constexpr (Shape == kWindowLookup) return _mm512_permutex2var_epi8(first, index, second);
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), _mm512_permutex2var_epi8(first, index, second),
                                      _mm512_permutex2var_epi8(third, index, fourth));
    }
    __m512i first, second, third, fourth;
};

// The lookup index of one side: m itself, or for the window min(max(m - from, 0), 127).
template <LookupShape Shape>
struct LookupIndex {
    explicit LookupIndex(int32_t from_) : from(_mm512_set1_epi8(static_cast<char>(from_))) {}
    QTZ_INLINE __m512i operator()(__m512i m) const {
        if constexpr (Shape == kFullLookup) return m;
        return _mm512_min_epu8(_mm512_subs_epu8(m, from), _mm512_set1_epi8(127));
    }
    __m512i from;
};

struct NoTieLookup {
    NoTieLookup(const uint8_t*, int32_t) {}
};

template <class Variant>
struct LookupSink {
    LookupSink(const uint8_t* source_, uint8_t* out_, const CombinePlan& plan)
        : source(source_),
          out(out_),
          upIndex(plan.raiseFrom),
          downIndex(plan.lowerFrom),
          raise(plan.raise, plan.raiseFrom),
          lower(plan.lower, plan.lowerFrom),
          tieBelow(plan.tieBelow, Variant::positive ? plan.raiseFrom : plan.lowerFrom) {}
    const uint8_t* source;
    uint8_t* out;
    LookupIndex<Variant::shape> upIndex, downIndex;
    ByteLookup<Variant::shape> raise, lower;
    std::conditional_t<Variant::ties, ByteLookup<Variant::shape>, NoTieLookup> tieBelow;
    QTZ_INLINE void operator()(int32_t i, __m512i low, __m512i high) const { Bytes(i, _mm512_packus_epi16(low, high)); }
    QTZ_INLINE void Bytes(int32_t i, __m512i blurred) const {
        __m512i original = Load(source + i);
        const __m512i up = upIndex(_mm512_subs_epu8(original, blurred));
        const __m512i down = downIndex(_mm512_subs_epu8(blurred, original));
        if constexpr (Variant::ties) {
            const __m512i below = tieBelow(Variant::positive ? up : down);
            original = _mm512_mask_subs_epu8(original, _mm512_cmplt_epu8_mask(original, below), original,
                                             _mm512_set1_epi8(1));
        }
        Store(out + i, _mm512_subs_epu8(_mm512_adds_epu8(original, raise(up)), lower(down)));
    }
};

// The plans whose combine the lookups take: those with a threshold or ties. Without either the
// formula takes as many steps (with pair taps fewer).
bool CombinesByLookups(const CombinePlan& plan) {
    return plan.formula && plan.lookup && (plan.threshold != 0 || plan.tieCount > 0);
}

template <LookupShape Shape, class Run>
void WithLookupTies(const CombinePlan& plan, const uint8_t* source, uint8_t* out, Run run) {
    if (plan.tieCount == 0) return run(LookupSink<LookupVariant<Shape, false, false>>(source, out, plan));
    if (plan.tieSide > 0) return run(LookupSink<LookupVariant<Shape, true, true>>(source, out, plan));
    return run(LookupSink<LookupVariant<Shape, true, false>>(source, out, plan));
}

template <class Run>
void WithLookupSink(const CombinePlan& plan, const uint8_t* source, uint8_t* out, Run run) {
    if (plan.lookupShape == kWindowLookup) return WithLookupTies<kWindowLookup>(plan, source, out, run);
    return WithLookupTies<kFullLookup>(plan, source, out, run);
}
#endif

// 16-bit lanes, one maddubs per tap pair, as in the AVX2 file.
template <int32_t Half, class Rows, class Sink>
QTZ_BLUR_LOOP int32_t BlurNarrow(const Rows& rowList, const BlurPlan& plan, int32_t length, const Sink& sinkRef) {
    const int32_t half = Half > 0 ? Half : plan.half;
    constexpr int32_t kTaps = Half > 0 ? 2 * Half + 1 : kMaxKernelTaps;
    const auto rows = LocalRows<kTaps>(rowList, 2 * half + 1);
    const Sink sink = sinkRef;
    const __m512i multiplier = Broadcast16(plan.narrowDivider.multiplier);
    const __m128i shift = _mm_cvtsi32_si128(plan.narrowDivider.shift);
    // Adds the maddubs of the interleaved rows a and b with taps (a's in the low byte of each
    // 16-bit lane, b's in the high one). Every narrow tap is at most 64, so none saturates.
    const auto add = [](__m512i a, __m512i b, __m512i taps, __m512i& low, __m512i& high) QTZ_STEP {
        if constexpr (kRowsInRegisters<Rows>) InRegisters(a, b);
        low = _mm512_add_epi16(low, _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), taps));
        high = _mm512_add_epi16(high, _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), taps));
        if constexpr (kEightVectorRegisters) PairDone(low, high);
    };
    __m512i tapBytes[Half > 0 ? Half : kMaxKernelTaps / 2];
    if constexpr (kEightVectorRegisters) {
        // The tap vectors come from memory at every step here, so neighbouring rows share one:
        // rows (k, k + 1) and their mirror (2N - k, 2N - k - 1) take the taps (t_k, t_k+1) for
        // k = 0, 2, ...; then for even N the centre beside a zero tap, for odd N rows (N - 1, N)
        // and row N + 1 beside a zero tap. As many maddubs as below for about half the vectors.
        const bool odd = half % 2 != 0;
        const __m512i middleTaps =
            Broadcast16(odd ? plan.taps[half - 1] | (uint32_t{plan.taps[half]} << 8) : plan.taps[half]);
        const __m512i singleTap = Broadcast16(plan.taps[half - 1]);
        for (int32_t q = 0; q < half / 2; ++q) {
            tapBytes[q] = Broadcast16(plan.taps[2 * q] | (uint32_t{plan.taps[2 * q + 1]} << 8));
        }
        return ForEachStep<kStep>(length, [&](int32_t i) QTZ_STEP {
            __m512i low, high;
            if (odd) {
                __m512i a = Load(rows[half - 1] + i);
                __m512i b = Load(rows[half] + i);
                InRegisters(a, b);
                low = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), middleTaps);
                high = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), middleTaps);
                const __m512i c = Load(rows[half + 1] + i);
                add(c, c, singleTap, low, high);
            } else {
                __m512i c = Load(rows[half] + i);
                InRegister(c);
                low = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(c, c), middleTaps);
                high = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(c, c), middleTaps);
            }
#pragma GCC unroll 4
            for (int32_t q = 0; q < half / 2; ++q) {
                const int32_t k = 2 * q;
                add(Load(rows[k] + i), Load(rows[k + 1] + i), tapBytes[q], low, high);
                add(Load(rows[2 * half - k] + i), Load(rows[2 * half - k - 1] + i), tapBytes[q], low, high);
            }
            sink(i, _mm512_srl_epi16(_mm512_mulhi_epu16(low, multiplier), shift),
                 _mm512_srl_epi16(_mm512_mulhi_epu16(high, multiplier), shift));
        });
    } else {
        // Mirrored pairs (k, 2N - k) with the taps (t_k, t_k), and the centre unpacked with
        // itself beside a zero tap.
        const __m512i centreTap = Broadcast16(plan.taps[half]);
        for (int32_t k = 0; k < half; ++k) tapBytes[k] = _mm512_set1_epi8(static_cast<char>(plan.taps[k]));
        return ForEachStep<kStep>(length, [&](int32_t i) QTZ_STEP {
            const __m512i centre = Load(rows[half] + i);
            __m512i low = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(centre, centre), centreTap);
            __m512i high = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(centre, centre), centreTap);
#pragma GCC unroll 8
            for (int32_t k = 0; k < half; ++k) {
                add(Load(rows[k] + i), Load(rows[2 * half - k] + i), tapBytes[k], low, high);
            }
            sink(i, _mm512_srl_epi16(_mm512_mulhi_epu16(low, multiplier), shift),
                 _mm512_srl_epi16(_mm512_mulhi_epu16(high, multiplier), shift));
        });
    }
}

// A group tap as the wide loops hold it (see GroupTap).
struct TapWords {
    using Vector = __m512i;
    static Vector Broadcast32(uint32_t word) { return _mm512_set1_epi32(static_cast<int>(word)); }
};
using WideTap = GroupTap<TapWords>;

inline __m512i DivideWide(__m512i v, __m512 scale) {
    return _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(v), scale));
}

inline void PairSums(const uint8_t* a, const uint8_t* b, __m512i& low, __m512i& high) {
    const __m512i ones = _mm512_set1_epi8(1);
    __m512i va = Load(a);
    __m512i vb = Load(b);
    InRegisters(va, vb);
    low = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(va, vb), ones);
    high = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(va, vb), ones);
}

inline void MultiplyAdd(__m512i firstLow, __m512i firstHigh, __m512i secondLow, __m512i secondHigh,
                        __m512i taps, __m512i (&sum)[4]) {
    sum[0] = _mm512_add_epi32(sum[0], _mm512_madd_epi16(_mm512_unpacklo_epi16(firstLow, secondLow), taps));
    sum[1] = _mm512_add_epi32(sum[1], _mm512_madd_epi16(_mm512_unpackhi_epi16(firstLow, secondLow), taps));
    sum[2] = _mm512_add_epi32(sum[2], _mm512_madd_epi16(_mm512_unpacklo_epi16(firstHigh, secondHigh), taps));
    sum[3] = _mm512_add_epi32(sum[3], _mm512_madd_epi16(_mm512_unpackhi_epi16(firstHigh, secondHigh), taps));
}

// 32-bit sums: the outer pairs in 16-bit groups, the inner pairs through madd, as in the AVX2 file.
template <class Rows, class Sink>
QTZ_BLUR_LOOP int32_t BlurWide(const Rows& rowList, const BlurPlan& plan, int32_t length, const Sink& sinkRef) {
    const int32_t half = plan.half;
    const auto rows = LocalRows<kMaxKernelTaps>(rowList, 2 * half + 1);
    const Sink sink = sinkRef;
    const __m512i zero = _mm512_setzero_si512();
    const __m512 scale = _mm512_set1_ps(plan.wideDivider.scale);
    const int32_t groupCount = plan.wideGroupCount;
    const WideTaps wide = WideTapsOf(plan);
    WideTap tapBytes[kMaxKernelTaps / 2];
    for (int32_t k = 0; k < wide.firstInner; ++k) tapBytes[k] = WideTap{wide.groupTaps[k]};
    __m512i tapPairs[kMaxKernelTaps / 4 + 1];
    for (int32_t p = 0; p < wide.pairCount; ++p) tapPairs[p] = _mm512_set1_epi32(static_cast<int>(wide.pairs[p]));
    const WideTap* groupEnds[kMaxKernelTaps / 2];
    for (int32_t g = 0; g < groupCount; ++g) groupEnds[g] = tapBytes + plan.wideGroupEnd[g];
    const __m512i* const lastPair = tapPairs + wide.pairCount - 1;
    const bool centreAlone = wide.centreAlone;
    return ForEachStep<kStep>(length, [&](int32_t i) QTZ_STEP {
        __m512i sum[4] = {zero, zero, zero, zero};
        auto mirror = MirrorOf(rows, half, i);
        const WideTap* taps = tapBytes;
        for (int32_t g = 0; g < groupCount; ++g) {
            __m512i low = zero;
            __m512i high = zero;
            const WideTap* const end = groupEnds[g];
            // Every group has at least one pair.
#pragma GCC unroll 4
            do {
                const __m512i a = Load(mirror.Up());
                const __m512i b = Load(mirror.Down());
                const __m512i tap = taps->Vector();
                low = _mm512_add_epi16(low, _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), tap));
                high = _mm512_add_epi16(high, _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), tap));
                mirror.Next(1);
                ++taps;
            } while (taps != end);
            sum[0] = _mm512_add_epi32(sum[0], _mm512_unpacklo_epi16(low, zero));
            sum[1] = _mm512_add_epi32(sum[1], _mm512_unpackhi_epi16(low, zero));
            sum[2] = _mm512_add_epi32(sum[2], _mm512_unpacklo_epi16(high, zero));
            sum[3] = _mm512_add_epi32(sum[3], _mm512_unpackhi_epi16(high, zero));
        }
        for (const __m512i* pair = tapPairs; pair != lastPair; ++pair) {
            __m512i firstLow, firstHigh, secondLow, secondHigh;
            PairSums(mirror.Up(), mirror.Down(), firstLow, firstHigh);
            PairSums(mirror.Up(1), mirror.Down(1), secondLow, secondHigh);
            __m512i pairTaps = *pair;
            if constexpr (kEightVectorRegisters) InRegister(pairTaps);
            MultiplyAdd(firstLow, firstHigh, secondLow, secondHigh, pairTaps, sum);
            mirror.Next(2);
        }
        // Here the walk is at row N (the centre alone) or N - 1.
        const __m512i centre = Load(mirror.Up(centreAlone ? 0 : 1));
        const __m512i centreLow = WidenLow(centre);
        const __m512i centreHigh = WidenHigh(centre);
        if (centreAlone) {
            MultiplyAdd(centreLow, centreHigh, zero, zero, *lastPair, sum);
        } else {
            __m512i pairLow, pairHigh;
            PairSums(mirror.Up(), mirror.Down(), pairLow, pairHigh);
            MultiplyAdd(pairLow, pairHigh, centreLow, centreHigh, *lastPair, sum);
        }
        // Quotients are at most 255, so the signed 32-to-16 pack never saturates.
        sink(i,
             _mm512_packs_epi32(DivideWide(sum[0], scale), DivideWide(sum[1], scale)),
             _mm512_packs_epi32(DivideWide(sum[2], scale), DivideWide(sum[3], scale)));
    });
}

template <class Rows, class Sink>
int32_t BlurSteps(const Rows& rows, const BlurPlan& plan, int32_t length, const Sink& sink) {
    if (!plan.narrow) return BlurWide(rows, plan, length, sink);
    return WithNarrowHalf(plan.half, [&](auto fixed) {
        return BlurNarrow<decltype(fixed)::value>(rows, plan, length, sink);
    });
}

#if QTZ_AVX512_VBMI
// The row pass of wide kernels by byte dot products. For a group of four pixels k and 16 outputs
// j, a byte permute gathers byte j + 3k of a 32-byte window into dword j, and vpdpbusd adds the
// four products with the group's taps to the 32-bit sums: four sums of 16 outputs a step. A step
// lives in seven vector registers (the sums, the two permutes and a window), so that 32-bit x86
// runs the loop as x86-64 does, and it needs no mirrored pairs, groups of 16-bit sums or inner
// pairs: at radius 100 it takes about 0.5 of the other loops' time on 32-bit x86, 0.7 on x86-64.
// The 25 bytes a window uses are its first ones for the first group and its last ones for the
// others (see BlurPlan::dotGroups), so that no window reads past either end of the row.
constexpr int32_t kWindowSlack = 32 - (15 + 3 * 3 + 1);  // 7

struct WindowPermutes {
    alignas(64) uint8_t fromStart[64];
    alignas(64) uint8_t toEnd[64];
};
constexpr WindowPermutes MakeWindowPermutes() {
    WindowPermutes permutes{};
    for (int32_t j = 0; j < 16; ++j) {
        for (int32_t k = 0; k < 4; ++k) {
            permutes.fromStart[4 * j + k] = static_cast<uint8_t>(j + 3 * k);
            permutes.toEnd[4 * j + k] = static_cast<uint8_t>(j + 3 * k + kWindowSlack);
        }
    }
    return permutes;
}
constexpr WindowPermutes kWindowPermutes = MakeWindowPermutes();

inline __m512i Window(__m512i permute, const uint8_t* p) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm512_permutexvar_epi8(permute, _mm512_castsi256_si512(bytes));
}

// Without it GCC copies the sums between registers at every group and, on 32-bit x86, keeps
// three of them in memory (the loop then took twice its time). Emits no instruction.
QTZ_INLINE void SumsInRegisters(__m512i (&sum)[4]) {
    asm volatile("" : "+v"(sum[0]), "+v"(sum[1]), "+v"(sum[2]), "+v"(sum[3]) : : "memory");
}

QTZ_BLUR_LOOP int32_t BlurRowByDots(const uint8_t* row, const BlurPlan& plan, uint8_t* out, int32_t length) {
    struct Group {
        int32_t offset;  // of the window from the step's first byte
        uint32_t taps;
    };
    Group groups[kMaxDotGroups];
    const int32_t count = plan.dotGroupCount;
    for (int32_t g = 0; g < count; ++g) {
        groups[g] = {3 * plan.dotGroups[g].first - (g == 0 ? 0 : kWindowSlack), plan.dotGroups[g].taps};
    }
    const Group* const end = groups + count;
    const __m512i fromStart = _mm512_load_si512(kWindowPermutes.fromStart);
    const __m512i toEnd = _mm512_load_si512(kWindowPermutes.toEnd);
    const __m512 scale = _mm512_set1_ps(plan.wideDivider.scale);
    return ForEachStep<kStep>(length, [&](int32_t i) QTZ_STEP {
        const uint8_t* const at = row + i;
        __m512i sum[4];
        const __m512i firstTaps = _mm512_set1_epi32(static_cast<int>(groups[0].taps));
        for (int32_t q = 0; q < 4; ++q) {
            sum[q] = _mm512_dpbusd_epi32(_mm512_setzero_si512(),
                                         Window(fromStart, at + groups[0].offset + 16 * q), firstTaps);
        }
        for (const Group* group = groups + 1; group != end; ++group) {
            const uint8_t* const window = at + group->offset;
            const __m512i taps = _mm512_set1_epi32(static_cast<int>(group->taps));
            for (int32_t q = 0; q < 4; ++q) {
                sum[q] = _mm512_dpbusd_epi32(sum[q], Window(toEnd, window + 16 * q), taps);
            }
            SumsInRegisters(sum);
        }
        // Quotients are at most 255: the truncating narrowing keeps them whole.
        for (int32_t q = 0; q < 4; ++q) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16 * q),
                             _mm512_cvtepi32_epi8(DivideWide(sum[q], scale)));
        }
    });
}

void BlurRow(const uint8_t* row, const BlurPlan& plan, uint8_t* out, int32_t length) {
    if (length < kStep || plan.dotGroupCount == 0) return Avx512Kernels().blurRow(row, plan, out, length);
    BlurRowByDots(row, plan, out, length);
}

// Four sums of 16 outputs a step, one load and one vpdpbusd per group and sum: six vector
// registers, so that 32-bit x86 runs it as x86-64 does.
QTZ_BLUR_LOOP void BlurBlocks(const BlockTaps* groups, int32_t count, const BlurPlan& plan, uint8_t* out,
                              int32_t length) {
    const BlockTaps* const end = groups + count;
    const __m512 scale = _mm512_set1_ps(plan.wideDivider.scale);
    for (int32_t i = 0; i < length; i += kBlockStepBytes) {
        const std::size_t at = 4 * static_cast<std::size_t>(i);
        __m512i sum[4];
        const __m512i firstTaps = _mm512_set1_epi32(static_cast<int>(groups[0].taps));
        for (int32_t q = 0; q < 4; ++q) {
            sum[q] = _mm512_dpbusd_epi32(_mm512_setzero_si512(), Load(groups[0].block + at + 64 * q), firstTaps);
        }
        for (const BlockTaps* group = groups + 1; group != end; ++group) {
            const uint8_t* const block = group->block + at;
            const __m512i taps = _mm512_set1_epi32(static_cast<int>(group->taps));
            for (int32_t q = 0; q < 4; ++q) sum[q] = _mm512_dpbusd_epi32(sum[q], Load(block + 64 * q), taps);
            SumsInRegisters(sum);
        }
        for (int32_t q = 0; q < 4; ++q) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16 * q),
                             _mm512_cvtepi32_epi8(DivideWide(sum[q], scale)));
        }
    }
}

// The combines by lookups are this file's own too; the rest is the AVX-512 file's.
void Combine(const uint8_t* source, const uint8_t* blurred, uint8_t* out, int32_t length,
             const CombinePlan& plan) {
    if (length < kStep || !CombinesByLookups(plan)) return Avx512Kernels().combine(source, blurred, out, length, plan);
    WithLookupSink(plan, source, out, [&](const auto& sink) {
        ForEachStep<kStep>(length, [&](int32_t i) QTZ_STEP { sink.Bytes(i, Load(blurred + i)); });
    });
}

void BlurCombine(const uint8_t* const* rows, const BlurPlan& plan, const uint8_t* source,
                 uint8_t* blurred, uint8_t* out, int32_t length, const CombinePlan& combine) {
    if (length < kStep || !CombinesByLookups(combine)) {
        return Avx512Kernels().blurCombine(rows, plan, source, blurred, out, length, combine);
    }
    WithLookupSink(combine, source, out, [&](const auto& sink) { BlurSteps(RowList{rows}, plan, length, sink); });
}

}  // namespace

const KernelSet& Avx512VbmiKernels() {
    // The rows go into their blocks as on AVX2, which every processor with these has.
    static const KernelSet kernels{Avx512Kernels().blur, BlurRow, Combine, BlurCombine, Avx2Kernels().toBlock,
                                   BlurBlocks, 1};
    return kernels;
}
#else
void Blur(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t length) {
    if (length < kStep) return Avx2Kernels().blur(rows, plan, out, length);
    BlurSteps(RowList{rows}, plan, length, StoreSink{out});
}

void BlurRow(const uint8_t* row, const BlurPlan& plan, uint8_t* out, int32_t length) {
    if (length < kStep) return Avx2Kernels().blurRow(row, plan, out, length);
    BlurSteps(SteppedRow{row}, plan, length, StoreSink{out});
}

void Combine(const uint8_t* source, const uint8_t* blurred, uint8_t* out, int32_t length,
             const CombinePlan& plan) {
    if (length < kStep || !plan.formula) return Avx2Kernels().combine(source, blurred, out, length, plan);
    WithCombineVariant(plan, [&](auto variant) {
        const CombineSink<decltype(variant)> sink(source, out, plan);
        ForEachStep<kStep>(length, [&](int32_t i) QTZ_STEP {
            sink.Bytes(i, Load(blurred + i));
        });
    });
}

void BlurCombine(const uint8_t* const* rows, const BlurPlan& plan, const uint8_t* source,
                 uint8_t* blurred, uint8_t* out, int32_t length, const CombinePlan& combine) {
    if (length < kStep || !combine.formula) {
        return Avx2Kernels().blurCombine(rows, plan, source, blurred, out, length, combine);
    }
    WithCombineVariant(combine, [&](auto variant) {
        BlurSteps(RowList{rows}, plan, length, CombineSink<decltype(variant)>(source, out, combine));
    });
}

}  // namespace

const KernelSet& Avx512Kernels() {
    static const KernelSet kernels{Blur, BlurRow, Combine, BlurCombine, nullptr, nullptr};
    return kernels;
}
#endif

}  // namespace SharpenEngine
