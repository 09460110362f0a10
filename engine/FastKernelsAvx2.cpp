// AVX2: 32 bytes a step; the only file compiled with -mavx2. Unpacks and packs work within each
// 128-bit half, and every unpack here is undone by the matching pack, so bytes keep their order.
//
// A blur step ends with the blurred bytes as two vectors of 16-bit lanes (the low and the high
// unpack halves); a sink either packs them into the output row or combines them with the source
// at once, so the column pass and the combine share one loop and the blurred row is never stored.
#include "FastKernels.h"
#include "KernelVariants.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace SharpenEngine {

namespace {

inline __m256i Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline __m256i Broadcast16(uint32_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }

// The N bytes at p, as the memory operand of an asm statement that reads them at an address of its
// own making: an operand of fewer bytes would let the compiler move a store to the others across it.
template <std::size_t N>
struct ByteBlock {
    uint8_t bytes[N];
};
template <std::size_t N>
QTZ_INLINE const ByteBlock<N>& BytesAt(const uint8_t* p) {
    return *reinterpret_cast<const ByteBlock<N>*>(p);
}

// A load and a store at base + index in one instruction, for a loop that must keep its addresses
// to a few registers: written in C++, the compiler keeps such an address in a register of its
// own, which 32-bit x86 has too few of. Only 32-bit x86 uses them (the slot loops' sinks below).
[[maybe_unused]] QTZ_INLINE __m256i LoadAt(const uint8_t* base, std::intptr_t index) {
    __m256i v;
    asm("vmovdqu (%1,%2), %0" : "=x"(v) : "r"(base), "r"(index), "m"(BytesAt<32>(base + index)));
    return v;
}
[[maybe_unused]] QTZ_INLINE void StoreAt(const uint8_t* base, std::intptr_t index, __m256i v) {
    asm volatile("vmovdqu %0, (%1,%2)" : : "x"(v), "r"(base), "r"(index) : "memory");
}

// Where a sink's 32 bytes are: at offset i of its rows, or (the slot loop below) at a moving
// address plus the distances of the sink's rows from it, kept in registers.
struct Distances {
    std::intptr_t source = 0;
    std::intptr_t out = 0;
};
struct Moving {
    const uint8_t* at;
    const Distances& to;
};
inline std::intptr_t Distance(const uint8_t* from, const uint8_t* to) {
    return static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(from));
}
inline __m256i LoadSource(const uint8_t* source, int32_t i) { return Load(source + i); }
[[maybe_unused]] inline __m256i LoadSource(const uint8_t*, const Moving& place) { return LoadAt(place.at, place.to.source); }
inline void StoreOut(uint8_t* out, int32_t i, __m256i v) { Store(out + i, v); }
[[maybe_unused]] inline void StoreOut(uint8_t*, const Moving& place, __m256i v) { StoreAt(place.at, place.to.out, v); }

// The low and high unpack halves of v with zero bytes. On 32-bit x86, with eight vector registers,
// a register of zeros is one too many: the unpack of v with itself, shifted, instead.
inline __m256i WidenLow(__m256i v) {
    if constexpr (kEightVectorRegisters) return _mm256_srli_epi16(_mm256_unpacklo_epi8(v, v), 8);
    return _mm256_unpacklo_epi8(v, _mm256_setzero_si256());
}
inline __m256i WidenHigh(__m256i v) {
    if constexpr (kEightVectorRegisters) return _mm256_srli_epi16(_mm256_unpackhi_epi8(v, v), 8);
    return _mm256_unpackhi_epi8(v, _mm256_setzero_si256());
}

// Sinks: what happens to 32 blurred bytes at a place (an offset i, or a Moving address).
struct StoreSink {
    uint8_t* out;
    template <class Place>
    QTZ_INLINE void operator()(const Place& place, __m256i low, __m256i high) const {
        StoreOut(out, place, _mm256_packus_epi16(low, high));
    }
    Distances From(const uint8_t* at) const { return {0, Distance(at, out)}; }
};

// The formula of CombinePlan on 16-bit lanes; packus does the final clamp.
struct CombineConstants {
    explicit CombineConstants(const CombinePlan& plan)
        : whole(_mm256_set1_epi16(plan.whole)),
          smallestChange(_mm256_set1_epi16(plan.smallestChange)),
          threshold(_mm256_set1_epi16(static_cast<int16_t>(plan.threshold))),
          quarterNumerator(_mm256_set1_epi16(plan.quarterNumerator)),
          quarterHalf(_mm256_set1_epi16(static_cast<int16_t>(plan.quarterShift > 0 ? 1 << (plan.quarterShift - 1) : 0))),
          quarterShift(_mm_cvtsi32_si128(plan.quarterShift > 0 ? plan.quarterShift : 0)),
          partUp(_mm256_set1_epi16(static_cast<int16_t>((plan.part * 32768 + 99) / 100))),
          pairTaps(_mm256_set1_epi16(static_cast<int16_t>(static_cast<uint8_t>(plan.pairBlurredTap) |
                                                          (plan.pairSourceTap << 8)))),
          pairRounding(_mm256_set1_epi16(static_cast<int16_t>(plan.quarterShift > 0 ? 1 << (15 - plan.quarterShift) : 0))) {}
    __m256i whole, smallestChange, threshold;
    __m256i quarterNumerator, quarterHalf;
    __m128i quarterShift;
    __m256i partUp;
    // The pair taps, blurred in the low byte and source in the high one, as the bytes of
    // unpack(blurred, source) lie; 2^(15 - k) rounds the division by 2^k (mulhrs).
    __m256i pairTaps, pairRounding;
};

// The tie lookup of CombinePlan, only in the loops of the variant that corrects ties.
struct TieConstants {
    explicit TieConstants(const CombinePlan& plan)
        : tieBase(_mm256_set1_epi16(plan.tieBase)),
          tieInverse(_mm256_set1_epi16(static_cast<int16_t>(plan.tieInverse))),
          tieLimitsLow(_mm256_broadcastsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.tieLimits)))),
          tieLimitsHigh(_mm256_broadcastsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.tieLimits + 16)))),
          tieShiftRight(_mm_cvtsi32_si128(plan.tieShift)),
          tieShiftLeft(_mm_cvtsi32_si128(16 - plan.tieShift)),
          rows0(Broadcast(plan.tieRows[0])),
          rows1(Broadcast(plan.tieRows[1])),
          limits0(Broadcast(plan.tieRowLimits[0])),
          limits1(Broadcast(plan.tieRowLimits[1])),
          single(_mm256_set1_epi8(static_cast<char>(plan.tieDifferences[0] < 0 ? -plan.tieDifferences[0]
                                                                                : plan.tieDifferences[0]))),
          singleAbove(_mm256_set1_epi8(static_cast<char>(plan.tieLimitOf[0] + 1))),
          singleDifference(_mm256_set1_epi16(plan.tieDifferences[0])),
          rowShift(_mm_cvtsi32_si128(plan.tieRowShift)) {}
    static __m256i Broadcast(const uint8_t* bytes) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    }
    __m256i tieBase, tieInverse, tieLimitsLow, tieLimitsHigh;
    __m128i tieShiftRight, tieShiftLeft;
    __m256i rows0, rows1, limits0, limits1, single, singleAbove, singleDifference;
    __m128i rowShift;
};

// sign_epi16 gives -T, 0 or T with the sign of d; d = 0 never changes the source (|d| > the
// smallest change fails), so its 0 does not matter. With T = 0 the mask is not needed: the only
// unchanged bytes are then those with d = 0 or A = 0, and for them the detail is 0 anyway.
template <class Variant>
QTZ_INLINE __m256i CombineValues(__m256i original, __m256i blurred, const CombineConstants& k) {
    const __m256i d = _mm256_sub_epi16(original, blurred);
    const __m256i whole = _mm256_mullo_epi16(d, k.whole);
    __m256i detail;
    if (Variant::fraction == kHundredths && Variant::masked) {
        // The same on |d|, where y rounded up or down gives the half-up rounding of t for d > 0
        // and the half-down rounding of |t| for d < 0; |detail| - T saturated at 0 is then the
        // threshold's mask too: it is 0 exactly where |t| <= T or the reference adds 0.
        const __m256i magnitude = _mm256_abs_epi16(d);
        const __m256i y = _mm256_add_epi16(k.partUp, _mm256_cmpgt_epi16(_mm256_setzero_si256(), d));
        const __m256i size = _mm256_add_epi16(_mm256_mullo_epi16(magnitude, k.whole),
                                              _mm256_mulhrs_epi16(magnitude, y));
        return _mm256_add_epi16(original, _mm256_sign_epi16(_mm256_subs_epu16(size, k.threshold), d));
    }
    if (Variant::fraction == kHundredths) {
        // floor(c d / 100 + 1/2) as a rounding multiply by y = c 2^15 / 100 rounded up for d >= 0
        // and down for d < 0 (c is never a multiple of 25 here, so they differ by one): the error
        // d (y - c 2^15 / 100) / 2^15 is then never negative, so ties round up, and below
        // 255 / 2^15 < 1/100, so nothing else moves.
        const __m256i y = _mm256_add_epi16(k.partUp, _mm256_cmpgt_epi16(_mm256_setzero_si256(), d));
        detail = _mm256_add_epi16(whole, _mm256_mulhrs_epi16(d, y));
    } else if (Variant::fraction == kNoFraction) {
        detail = whole;
    } else {
        const __m256i parts =
            Variant::fraction == kShiftedDifference ? d : _mm256_mullo_epi16(d, k.quarterNumerator);
        detail = _mm256_add_epi16(whole, _mm256_sra_epi16(_mm256_add_epi16(parts, k.quarterHalf), k.quarterShift));
    }
    if (!Variant::masked) return _mm256_add_epi16(original, detail);
    const __m256i change = _mm256_cmpgt_epi16(_mm256_abs_epi16(d), k.smallestChange);
    detail = _mm256_sub_epi16(detail, _mm256_sign_epi16(k.threshold, d));
    return _mm256_add_epi16(original, _mm256_and_si256(detail, change));
}

struct NoTies {
    explicit NoTies(const CombinePlan&) {}
};

// The lookup index of each difference (see CombinePlan), capped at 255 so that the signed pack
// keeps it, and any index from 16 on reads zero from the low half of the lookup, any below 16 or
// from 32 on zero from the high half.
QTZ_INLINE __m256i TieSlots(__m256i d, const TieConstants& k) {
    const __m256i product = _mm256_mullo_epi16(_mm256_sub_epi16(d, k.tieBase), k.tieInverse);
    const __m256i rotated = _mm256_or_si256(_mm256_srl_epi16(product, k.tieShiftRight),
                                            _mm256_sll_epi16(product, k.tieShiftLeft));
    return _mm256_min_epu16(rotated, _mm256_set1_epi16(255));
}

// 32 combined bytes from the low and high unpack halves of the source and the blurred bytes.
template <class Variant, class Ties>
QTZ_INLINE __m256i CombineBytes(__m256i originalBytes, __m256i originalLow, __m256i originalHigh,
                                __m256i blurredLow, __m256i blurredHigh, const CombineConstants& k,
                                const Ties& t) {
    const __m256i low = CombineValues<Variant>(originalLow, blurredLow, k);
    const __m256i high = CombineValues<Variant>(originalHigh, blurredHigh, k);
    if constexpr (Variant::ties == kNoTies) {
        return _mm256_packus_epi16(low, high);
    } else if constexpr (Variant::ties == kTieSingleEvery) {
        // v - 1 on 16-bit lanes, where the pack clamps it.
        return _mm256_packus_epi16(
            _mm256_add_epi16(low, _mm256_cmpeq_epi16(_mm256_sub_epi16(originalLow, blurredLow), t.singleDifference)),
            _mm256_add_epi16(high, _mm256_cmpeq_epi16(_mm256_sub_epi16(originalHigh, blurredHigh), t.singleDifference)));
    } else if constexpr (Variant::ties == kTieRowEvery || Variant::ties == kTieRowsEvery) {
        const __m256i blurredBytes = _mm256_packus_epi16(blurredLow, blurredHigh);
        const __m256i magnitude = Variant::positive ? _mm256_subs_epu8(originalBytes, blurredBytes)
                                                    : _mm256_subs_epu8(blurredBytes, originalBytes);
        const __m256i row = _mm256_and_si256(_mm256_srl_epi16(magnitude, t.rowShift), _mm256_set1_epi8(0x0F));
        __m256i corrected = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(t.rows0, row), magnitude);
        if constexpr (Variant::ties == kTieRowsEvery) {
            corrected = _mm256_or_si256(corrected, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(t.rows1, row), magnitude));
        }
        return _mm256_subs_epu8(_mm256_packus_epi16(low, high), _mm256_and_si256(corrected, _mm256_set1_epi8(1)));
    } else if constexpr (Variant::ties != kTieSlots) {
        // |d| on the corrected side (0 on the other), and the limit + 1 where |d| is corrected
        // (0 elsewhere): the single corrected |d|, or the entry of |d|'s row h = |d| / 16; then
        // the clamped byte r drops by one where r < limit + 1 (r = 0 stays).
        const __m256i blurredBytes = _mm256_packus_epi16(blurredLow, blurredHigh);
        const __m256i magnitude = Variant::positive ? _mm256_subs_epu8(originalBytes, blurredBytes)
                                                    : _mm256_subs_epu8(blurredBytes, originalBytes);
        __m256i above;
        if constexpr (Variant::ties == kTieSingle) {
            above = _mm256_and_si256(_mm256_cmpeq_epi8(magnitude, t.single), t.singleAbove);
        } else {
            const __m256i row = _mm256_and_si256(_mm256_srl_epi16(magnitude, t.rowShift), _mm256_set1_epi8(0x0F));
            above = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(t.rows0, row), magnitude),
                                     _mm256_shuffle_epi8(t.limits0, row));
            if constexpr (Variant::ties == kTieRows) {
                above = _mm256_or_si256(
                    above, _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(t.rows1, row), magnitude),
                                            _mm256_shuffle_epi8(t.limits1, row)));
            }
        }
        const __m256i r = _mm256_packus_epi16(low, high);
        return _mm256_subs_epu8(r, _mm256_min_epu8(_mm256_subs_epu8(above, r), _mm256_set1_epi8(1)));
    } else {
        const __m256i slots = _mm256_packus_epi16(TieSlots(_mm256_sub_epi16(originalLow, blurredLow), t),
                                                  TieSlots(_mm256_sub_epi16(originalHigh, blurredHigh), t));
        const __m256i bias = _mm256_set1_epi8(0x70);
        const __m256i limits = _mm256_or_si256(
            _mm256_shuffle_epi8(t.tieLimitsLow, _mm256_adds_epu8(slots, bias)),
            _mm256_shuffle_epi8(t.tieLimitsHigh,
                                _mm256_adds_epu8(_mm256_sub_epi8(slots, _mm256_set1_epi8(16)), bias)));
        const __m256i zero = _mm256_setzero_si256();
        const __m256i ones = _mm256_set1_epi16(1);
        // v - 1 where v <= its limit.
        const __m256i correctedLow = _mm256_sub_epi16(
            _mm256_sub_epi16(low, ones), _mm256_cmpgt_epi16(low, _mm256_unpacklo_epi8(limits, zero)));
        const __m256i correctedHigh = _mm256_sub_epi16(
            _mm256_sub_epi16(high, ones), _mm256_cmpgt_epi16(high, _mm256_unpackhi_epi8(limits, zero)));
        return _mm256_packus_epi16(correctedLow, correctedHigh);
    }
}

// The combine of the variants with pair taps (see CombinePlan), on the blurred bytes.
template <class Variant>
QTZ_INLINE __m256i CombinePairs(__m256i original, __m256i blurred, const CombineConstants& k) {
    __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(blurred, original), k.pairTaps);
    __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(blurred, original), k.pairTaps);
    if (Variant::fraction != kNoFraction) {
        low = _mm256_mulhrs_epi16(low, k.pairRounding);
        high = _mm256_mulhrs_epi16(high, k.pairRounding);
    }
    return _mm256_packus_epi16(low, high);
}

template <class Variant>
struct CombineSink {
    CombineSink(const uint8_t* source_, uint8_t* out_, const CombinePlan& plan)
        : source(source_), out(out_), constants(plan), ties(plan) {}
    const uint8_t* source;
    uint8_t* out;
    CombineConstants constants;
    std::conditional_t<Variant::ties != kNoTies, TieConstants, NoTies> ties;
    template <class Place>
    QTZ_INLINE void operator()(const Place& place, __m256i low, __m256i high) const {
        // One load of the source: with eight vector registers the compiler otherwise reads it
        // again for each use.
        __m256i o = LoadSource(source, place);
        if constexpr (kEightVectorRegisters) InRegister(o);
        if constexpr (Variant::byPairTaps) {
            StoreOut(out, place, CombinePairs<Variant>(o, _mm256_packus_epi16(low, high), constants));
        } else {
            StoreOut(out, place, CombineBytes<Variant>(o, WidenLow(o), WidenHigh(o), low, high, constants, ties));
        }
    }
    Distances From(const uint8_t* at) const { return {Distance(at, source), Distance(at, out)}; }
    // The same from 32 blurred bytes.
    QTZ_INLINE void Bytes(int32_t i, __m256i blurred) const {
        if constexpr (Variant::byPairTaps) {
            Store(out + i, CombinePairs<Variant>(Load(source + i), blurred, constants));
        } else {
            (*this)(i, WidenLow(blurred), WidenHigh(blurred));
        }
    }
};

// The row pass writes from a pixel inside the strip, 3 N bytes on: its stores are aligned
// (1080p radius 1 on one thread 0.93 of the time, 32-bit x86 0.90; a row alone 0.75). The column
// pass writes from the strip's first byte, which is aligned in a whole frame, and on x86-64 the
// extra first step made its allocation spill.
template <class Rows, class Step>
QTZ_INLINE int32_t RowSteps(int32_t length, const uint8_t* out, Step step) {
    if constexpr (std::is_same_v<Rows, SteppedRow>) return ForEachAlignedStep<32>(length, out, step);
    return ForEachStep<32>(length, step);
}

// 16-bit lanes. Each maddubs on the interleaved bytes of two rows (a, b) adds t_a a + t_b b; the
// plan allows this path only when every tap is at most 64, so that no such sum leaves a signed
// 16-bit lane. Half > 0
// fixes the kernel's half width at compile time (the loops unroll); 0 reads it from the plan.
// Returns the bytes covered, as ForEachStep does; the caller finishes shorter rows.
template <int32_t Half, class Rows, class Sink>
QTZ_BLUR_LOOP int32_t BlurNarrow(const Rows& rowList, const BlurPlan& plan, int32_t length, const Sink& sinkRef) {
    const int32_t half = Half > 0 ? Half : plan.half;
    constexpr int32_t kTaps = Half > 0 ? 2 * Half + 1 : kMaxKernelTaps;
    const auto rows = LocalRows<kTaps>(rowList, 2 * half + 1);
    const Sink sink = sinkRef;
    const __m256i multiplier = Broadcast16(plan.narrowDivider.multiplier);
    const __m128i shift = _mm_cvtsi32_si128(plan.narrowDivider.shift);
    // Adds the maddubs of the interleaved rows a and b with taps (a's in the low byte of each
    // 16-bit lane, b's in the high one). Every narrow tap is at most 64, so none saturates.
    const auto add = [](__m256i a, __m256i b, __m256i taps, __m256i& low, __m256i& high) QTZ_STEP {
        if constexpr (kRowsInRegisters<Rows>) InRegisters(a, b);
        low = _mm256_add_epi16(low, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), taps));
        high = _mm256_add_epi16(high, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), taps));
        if constexpr (kEightVectorRegisters) PairDone(low, high);
    };
    __m256i tapBytes[Half > 0 ? Half : kMaxKernelTaps / 2];
    if constexpr (kEightVectorRegisters) {
        // The tap vectors come from memory at every step here, so neighbouring rows share one:
        // rows (k, k + 1) and their mirror (2N - k, 2N - k - 1) take the taps (t_k, t_k+1) for
        // k = 0, 2, ...; then for even N the centre beside a zero tap, for odd N rows (N - 1, N)
        // and row N + 1 beside a zero tap. As many maddubs as below for about half the vectors.
        const bool odd = half % 2 != 0;
        const __m256i middleTaps =
            Broadcast16(odd ? plan.taps[half - 1] | (uint32_t{plan.taps[half]} << 8) : plan.taps[half]);
        const __m256i singleTap = Broadcast16(plan.taps[half - 1]);
        for (int32_t q = 0; q < half / 2; ++q) {
            tapBytes[q] = Broadcast16(plan.taps[2 * q] | (uint32_t{plan.taps[2 * q + 1]} << 8));
        }
        return RowSteps<Rows>(length, sink.out, [&](int32_t i) QTZ_STEP {
            __m256i low, high;
            if (odd) {
                __m256i a = Load(rows[half - 1] + i);
                __m256i b = Load(rows[half] + i);
                InRegisters(a, b);
                low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), middleTaps);
                high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), middleTaps);
                const __m256i c = Load(rows[half + 1] + i);
                add(c, c, singleTap, low, high);
            } else {
                __m256i c = Load(rows[half] + i);
                InRegister(c);
                low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, c), middleTaps);
                high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, c), middleTaps);
            }
#pragma GCC unroll 4
            for (int32_t q = 0; q < half / 2; ++q) {
                const int32_t k = 2 * q;
                add(Load(rows[k] + i), Load(rows[k + 1] + i), tapBytes[q], low, high);
                add(Load(rows[2 * half - k] + i), Load(rows[2 * half - k - 1] + i), tapBytes[q], low, high);
            }
            sink(i, _mm256_srl_epi16(_mm256_mulhi_epu16(low, multiplier), shift),
                 _mm256_srl_epi16(_mm256_mulhi_epu16(high, multiplier), shift));
        });
    } else {
        // Row 0 beside the centre with the taps (1, t_N), row 2N (whose tap is 1 as well)
        // widened and added, and the mirrored pairs (k, 2N - k) between with the taps (t_k, t_k):
        // N maddubs a half (with the centre beside a zero tap instead, the row pass at radius 1
        // took 1.16 x this time, at radius 10 1.05 x; with eight vector registers it was as fast).
        const __m256i firstTaps = Broadcast16(1u | (uint32_t{plan.taps[half]} << 8));
        for (int32_t k = 1; k < half; ++k) tapBytes[k] = _mm256_set1_epi8(static_cast<char>(plan.taps[k]));
        return RowSteps<Rows>(length, sink.out, [&](int32_t i) QTZ_STEP {
            __m256i first = Load(rows[0] + i);
            __m256i centre = Load(rows[half] + i);
            InRegisters(first, centre);
            __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(first, centre), firstTaps);
            __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(first, centre), firstTaps);
            __m256i last = Load(rows[2 * half] + i);
            InRegister(last);
            low = _mm256_add_epi16(low, WidenLow(last));
            high = _mm256_add_epi16(high, WidenHigh(last));
#pragma GCC unroll 8
            for (int32_t k = 1; k < half; ++k) {
                add(Load(rows[k] + i), Load(rows[2 * half - k] + i), tapBytes[k], low, high);
            }
            sink(i, _mm256_srl_epi16(_mm256_mulhi_epu16(low, multiplier), shift),
                 _mm256_srl_epi16(_mm256_mulhi_epu16(high, multiplier), shift));
        });
    }
}

// 32-bit x86 at half width 2 (radius 1 and 2): inside the frame a column step's five rows are
// the ring's five slots, one pitch apart, in turn from one of them. Read as the first slot plus a
// multiple of the pitch, and the sink's rows at their distances from it, every address of a step
// comes from one moving register and four fixed ones, so that none is read from the stack (with a
// pointer for each row, five were at every step: the column pass with the combine took 1.11 x
// this time).
struct RingSlots {
    const uint8_t* first = nullptr;  // the slot at the lowest address
    std::intptr_t pitch = 0;
    int32_t rowZeroSlot = 0;  // row k is in slot (rowZeroSlot + k) mod 5
};

// Whether rows 0 .. 4 are the ring's slots in turn as the frame holds them: the row at the lowest
// address in slot 0 and each next row (from row 4 on to row 0) one pitch further. Rows in any
// other place take the loop with a pointer for each.
[[maybe_unused]] inline bool FindRingSlots(const uint8_t* const* rows, RingSlots& slots) {
    // The addresses one at a time: a vector load of the list, which the caller has just written
    // a pointer at a time, would wait for those stores.
    std::uintptr_t addresses[5];
    for (int32_t m = 0; m < 5; ++m) addresses[m] = reinterpret_cast<std::uintptr_t>(rows[m]);
    // Slot 0 holds row 0 or the row after the one place where the addresses go back.
    int32_t firstRow = 0;
#pragma GCC unroll 4
    for (int32_t m = 1; m < 5; ++m) firstRow = addresses[m] < addresses[m - 1] ? m : firstRow;
    const auto next = [](int32_t m) { return m == 4 ? 0 : m + 1; };
    const std::uintptr_t first = addresses[firstRow];
    const std::uintptr_t pitch = addresses[next(firstRow)] - first;
    if (pitch == 0) return false;
    for (int32_t slot = 1, m = next(firstRow); slot < 5; ++slot, m = next(m)) {
        if (addresses[m] != first + static_cast<std::uintptr_t>(slot) * pitch) return false;
    }
    slots.first = rows[firstRow];
    slots.pitch = static_cast<std::intptr_t>(pitch);
    slots.rowZeroSlot = firstRow == 0 ? 0 : 5 - firstRow;
    return true;
}

// The narrow step of 32-bit x86 at half width 2, for the slots here and for the row pass
// (BlurPixels): the step of x86-64 (row 0 beside the centre, row 4 widened with zeros, rows 1 and
// 3 in a pair: four multiplies, none for row 4, whose tap is 1) as one asm statement of five
// vector registers that makes its zeros by an xor, which takes no execution unit, and reads the
// constants that have no register left in the instructions that use them. These loops are bound
// by the instructions the processor issues and by its loads: written with intrinsics, the compiler
// loaded constants into registers of their own at every step and had none for zeros, and the step
// took six multiplies (the column pass alone 1.15 x this time, in kernel_loops under Wine 1.05 x,
// the frame at 1080p radius 1 on one thread 1.04 x). On the slots, one loop for each slot that row
// 0 can be in, the multiplier in a register beside the sink's two constants and the taps read by
// their maddubs (loaded into registers at every step, 1.01 to 1.03 x). Slot s is QTZ_SLOT_s, all
// from the moving address and the pitch, its multiples 2 and 4 by scale.
#define QTZ_SLOT_0 "(%[at])"
#define QTZ_SLOT_1 "(%[at],%[pitch])"
#define QTZ_SLOT_2 "(%[at],%[pitch],2)"
#define QTZ_SLOT_3 "(%[at],%[pitch3])"
#define QTZ_SLOT_4 "(%[at],%[pitch],4)"
// The step's instructions, given the places of rows 0 to 4, and its outputs: the sums divided but
// for the shift in low and high, and three registers of scratch.
#define QTZ_NARROW_STEP(row0, row1, row2, row3, row4)                                                  \
    "vmovdqu " row0 ", %[a]\n\t"                                                                       \
    "vmovdqu " row2 ", %[b]\n\t"                                                                       \
    "vpunpcklbw %[b], %[a], %[low]\n\t"                                                                \
    "vpunpckhbw %[b], %[a], %[high]\n\t"                                                               \
    "vpmaddubsw %[outerTaps], %[low], %[low]\n\t"                                                      \
    "vpmaddubsw %[outerTaps], %[high], %[high]\n\t"                                                    \
    "vmovdqu " row4 ", %[b]\n\t"                                                                       \
    "vpxor %x[c], %x[c], %x[c]\n\t"                                                                    \
    "vpunpcklbw %[c], %[b], %[a]\n\t"                                                                  \
    "vpunpckhbw %[c], %[b], %[b]\n\t"                                                                  \
    "vpaddw %[a], %[low], %[low]\n\t"                                                                  \
    "vpaddw %[b], %[high], %[high]\n\t"                                                                \
    "vmovdqu " row1 ", %[a]\n\t"                                                                       \
    "vmovdqu " row3 ", %[b]\n\t"                                                                       \
    "vpunpcklbw %[b], %[a], %[c]\n\t"                                                                  \
    "vpunpckhbw %[b], %[a], %[a]\n\t"                                                                  \
    "vpmaddubsw %[innerTaps], %[c], %[c]\n\t"                                                          \
    "vpmaddubsw %[innerTaps], %[a], %[a]\n\t"                                                          \
    "vpaddw %[c], %[low], %[low]\n\t"                                                                  \
    "vpaddw %[a], %[high], %[high]\n\t"                                                                \
    "vpmulhuw %[multiplier], %[low], %[low]\n\t"                                                       \
    "vpmulhuw %[multiplier], %[high], %[high]"
// The step's constants (the taps of row 4, which it widens, are 1 in every narrow kernel).
struct NarrowStepConstants {
    explicit NarrowStepConstants(const BlurPlan& plan)
        : multiplier(Broadcast16(plan.narrowDivider.multiplier)),
          outerTaps(Broadcast16(plan.taps[0] | (uint32_t{plan.taps[2]} << 8))),
          innerTaps(Broadcast16(plan.taps[1] | (uint32_t{plan.taps[3]} << 8))) {}
    __m256i multiplier;
    __m256i outerTaps;  // rows 0 and 2
    __m256i innerTaps;  // rows 1 and 3
};
// Calls run(std::integral_constant<int32_t, S>{}) with S the plan's shift, which is 0 or 1 for
// every kernel of half width 2 (the loops that take it check).
template <class Run>
int32_t WithShiftOfHalfTwo(const BlurPlan& plan, Run run) {
    return plan.narrowDivider.shift == 0 ? run(std::integral_constant<int32_t, 0>{})
                                         : run(std::integral_constant<int32_t, 1>{});
}
#define QTZ_NARROW_STEP_OUTPUTS [low] "=&x"(low), [high] "=&x"(high), [a] "=&x"(a), [b] "=&x"(b), [c] "=&x"(c)
// The step on the slots reads its five rows, a pitch from one to the next, under a memory clobber:
// an operand for each row would take a register for its address.
#define QTZ_SLOT_STEP(row0, row1, row2, row3, row4)                                                    \
    asm(QTZ_NARROW_STEP(row0, row1, row2, row3, row4)                                                  \
        : QTZ_NARROW_STEP_OUTPUTS                                                                      \
        : [at] "r"(at), [pitch] "r"(pitch), [pitch3] "r"(pitch3), [outerTaps] "m"(k.outerTaps),        \
          [innerTaps] "m"(k.innerTaps), [multiplier] "x"(k.multiplier)                                 \
        : "memory")

template <int32_t RowZeroSlot, int32_t Shift, class Sink>
QTZ_BLUR_LOOP int32_t BlurSlotsFrom(const RingSlots& slots, const BlurPlan& plan, int32_t length, const Sink& sinkRef) {
    const Sink sink = sinkRef;
    const std::intptr_t pitch = slots.pitch;
    const std::intptr_t pitch3 = 3 * pitch;
    const Distances to = sink.From(slots.first);
    const NarrowStepConstants k(plan);
    return ForEachStepAt<32>(slots.first, length, [&](const uint8_t* at) QTZ_STEP {
        __m256i low, high, a, b, c;
        if constexpr (RowZeroSlot == 0) QTZ_SLOT_STEP(QTZ_SLOT_0, QTZ_SLOT_1, QTZ_SLOT_2, QTZ_SLOT_3, QTZ_SLOT_4);
        if constexpr (RowZeroSlot == 1) QTZ_SLOT_STEP(QTZ_SLOT_1, QTZ_SLOT_2, QTZ_SLOT_3, QTZ_SLOT_4, QTZ_SLOT_0);
        if constexpr (RowZeroSlot == 2) QTZ_SLOT_STEP(QTZ_SLOT_2, QTZ_SLOT_3, QTZ_SLOT_4, QTZ_SLOT_0, QTZ_SLOT_1);
        if constexpr (RowZeroSlot == 3) QTZ_SLOT_STEP(QTZ_SLOT_3, QTZ_SLOT_4, QTZ_SLOT_0, QTZ_SLOT_1, QTZ_SLOT_2);
        if constexpr (RowZeroSlot == 4) QTZ_SLOT_STEP(QTZ_SLOT_4, QTZ_SLOT_0, QTZ_SLOT_1, QTZ_SLOT_2, QTZ_SLOT_3);
        sink(Moving{at, to}, _mm256_srli_epi16(low, Shift), _mm256_srli_epi16(high, Shift));
    });
}

// The division's shift is 1 at radius 1 and 0 at radius 2, an immediate in the loop (a shift by a
// count read from memory: the frame at radius 1 1.01 x the time).
template <int32_t Shift, class Sink>
int32_t BlurSlotsShifted(const RingSlots& slots, const BlurPlan& plan, int32_t length, const Sink& sink) {
    switch (slots.rowZeroSlot) {
        case 0: return BlurSlotsFrom<0, Shift>(slots, plan, length, sink);
        case 1: return BlurSlotsFrom<1, Shift>(slots, plan, length, sink);
        case 2: return BlurSlotsFrom<2, Shift>(slots, plan, length, sink);
        case 3: return BlurSlotsFrom<3, Shift>(slots, plan, length, sink);
        default: return BlurSlotsFrom<4, Shift>(slots, plan, length, sink);
    }
}

template <class Sink>
int32_t BlurSlots(const RingSlots& slots, const BlurPlan& plan, int32_t length, const Sink& sink) {
    return WithShiftOfHalfTwo(plan, [&](auto shift) {
        return BlurSlotsShifted<decltype(shift)::value>(slots, plan, length, sink);
    });
}

// A group tap as the wide loops hold it (see GroupTap).
struct TapWords {
    using Vector = __m256i;
    static Vector Broadcast32(uint32_t word) { return _mm256_set1_epi32(static_cast<int>(word)); }
};
// The 32-bit wide row pass holds its group taps as vectors that the two maddubs of a pair read
// from memory themselves, one statement with the pair's unpacks: broadcast from a word into a
// register first (GroupTap), each pair took one instruction more, and these loops are bound by the
// instructions the processor issues (the row pass alone 0.91 to 0.93 of its time at radius 30 to
// 100, the tool at 1080p on one thread 0.95 to 0.96, on 15 threads 0.94, at 4K radius 100 0.98).
// The column pass's pair loops keep the word (with the vectors, radius 30 took 1.03 x the time).
using MemoryTap = TapVector<TapWords>;
template <class Rows>
using WideTap = std::conditional_t<kEightVectorRegisters && std::is_same_v<Rows, SteppedRow>, MemoryTap,
                                   GroupTap<TapWords>>;
// Adds the maddubs of the interleaved rows a and b with the tap to a group's sums.
template <class Tap>
QTZ_INLINE void AddTapped(__m256i a, __m256i b, const Tap& tap, __m256i& low, __m256i& high) {
    if constexpr (kEightVectorRegisters && std::is_same_v<Tap, MemoryTap>) {
        __m256i l, h;
        asm("vpunpcklbw %[b], %[a], %[l]\n\t"
            "vpunpckhbw %[b], %[a], %[h]\n\t"
            "vpmaddubsw %[tap], %[l], %[l]\n\t"
            "vpmaddubsw %[tap], %[h], %[h]"
            : [l] "=&x"(l), [h] "=&x"(h) : [a] "x"(a), [b] "x"(b), [tap] "m"(tap.vector));
        low = _mm256_add_epi16(low, l);
        high = _mm256_add_epi16(high, h);
    } else {
        const __m256i vector = tap.Vector();
        low = _mm256_add_epi16(low, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), vector));
        high = _mm256_add_epi16(high, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), vector));
    }
}

inline __m256i DivideWide(__m256i v, __m256 scale) {
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
}

inline void PairSums(const uint8_t* a, const uint8_t* b, __m256i& low, __m256i& high) {
    const __m256i ones = _mm256_set1_epi8(1);
    __m256i va = Load(a);
    __m256i vb = Load(b);
    InRegisters(va, vb);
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

// 32-bit sums. The outer pairs' folded products come from maddubs and are summed in 16-bit lanes
// a group at a time (see BlurPlan); the inner pairs' 16-bit sums (at most 510) and taps go two at
// a time through madd.
template <class Rows, class Sink>
QTZ_BLUR_LOOP int32_t BlurWide(const Rows& rowList, const BlurPlan& plan, int32_t length, const Sink& sinkRef) {
    const int32_t half = plan.half;
    const auto rows = LocalRows<kMaxKernelTaps>(rowList, 2 * half + 1);
    const Sink sink = sinkRef;
    const __m256i zero = _mm256_setzero_si256();
    const __m256 scale = _mm256_set1_ps(plan.wideDivider.scale);
    const int32_t groupCount = plan.wideGroupCount;
    const WideTaps wide = WideTapsOf(plan);
    using Tap = WideTap<Rows>;
    Tap tapBytes[kMaxKernelTaps / 2];
    for (int32_t k = 0; k < wide.firstInner; ++k) tapBytes[k] = Tap{wide.groupTaps[k]};
    __m256i tapPairs[kMaxKernelTaps / 4 + 1];
    for (int32_t p = 0; p < wide.pairCount; ++p) tapPairs[p] = _mm256_set1_epi32(static_cast<int>(wide.pairs[p]));
    const Tap* groupEnds[kMaxKernelTaps / 2];
    for (int32_t g = 0; g < groupCount; ++g) groupEnds[g] = tapBytes + plan.wideGroupEnd[g];
    const __m256i* const lastPair = tapPairs + wide.pairCount - 1;
    const bool centreAlone = wide.centreAlone;
    return RowSteps<Rows>(length, sink.out, [&](int32_t i) QTZ_STEP {
        __m256i sum[4] = {zero, zero, zero, zero};
        auto mirror = MirrorOf(rows, half, i);
        const Tap* taps = tapBytes;
        for (int32_t g = 0; g < groupCount; ++g) {
            __m256i low = zero;
            __m256i high = zero;
            const Tap* const end = groupEnds[g];
            // Every group has at least one pair.
#pragma GCC unroll 4
            do {
                const __m256i a = Load(mirror.Up());
                const __m256i b = Load(mirror.Down());
                AddTapped(a, b, *taps, low, high);
                mirror.Next(1);
                ++taps;
            } while (taps != end);
            sum[0] = _mm256_add_epi32(sum[0], _mm256_unpacklo_epi16(low, zero));
            sum[1] = _mm256_add_epi32(sum[1], _mm256_unpackhi_epi16(low, zero));
            sum[2] = _mm256_add_epi32(sum[2], _mm256_unpacklo_epi16(high, zero));
            sum[3] = _mm256_add_epi32(sum[3], _mm256_unpackhi_epi16(high, zero));
        }
        for (const __m256i* pair = tapPairs; pair != lastPair; ++pair) {
            __m256i firstLow, firstHigh, secondLow, secondHigh;
            PairSums(mirror.Up(), mirror.Down(), firstLow, firstHigh);
            PairSums(mirror.Up(1), mirror.Down(1), secondLow, secondHigh);
            __m256i pairTaps = *pair;
            if constexpr (kEightVectorRegisters) InRegister(pairTaps);
            MultiplyAdd(firstLow, firstHigh, secondLow, secondHigh, pairTaps, sum);
            mirror.Next(2);
        }
        // Here the walk is at row N (the centre alone) or N - 1.
        const __m256i centre = Load(mirror.Up(centreAlone ? 0 : 1));
        const __m256i centreLow = WidenLow(centre);
        const __m256i centreHigh = WidenHigh(centre);
        if (centreAlone) {
            MultiplyAdd(centreLow, centreHigh, zero, zero, *lastPair, sum);
        } else {
            __m256i pairLow, pairHigh;
            PairSums(mirror.Up(), mirror.Down(), pairLow, pairHigh);
            MultiplyAdd(pairLow, pairHigh, centreLow, centreHigh, *lastPair, sum);
        }
        // Quotients are at most 255, so the signed 32-to-16 pack never saturates.
        sink(i,
             _mm256_packs_epi32(DivideWide(sum[0], scale), DivideWide(sum[1], scale)),
             _mm256_packs_epi32(DivideWide(sum[2], scale), DivideWide(sum[3], scale)));
    });
}

// The column pass of the wide kernels from rows four to a block (see kBlockRows): 32 outputs a
// step, whose 128 bytes in the block are four vectors of eight outputs' four rows, each one
// maddubs with the group's taps and one madd with ones into its 32-bit sum. Four sums, the taps,
// the ones and a loaded vector: seven vector registers, so that 32-bit x86 runs it as x86-64 does.

// The four rows' bytes interleaved, 32 of each a step: byte x of row r at block byte 4 x + r.
// Unpacks work within each 128-bit half, so the last permutes put the halves in order. Moving
// each row into its lane alone, as it came (a read, a blend and a write of the block for every 8
// bytes), took 3.6 x this time a row.
void ToBlock(const uint8_t* const* rows, uint8_t* block, int32_t length) {
    for (int32_t i = 0; i < length; i += 32) {
        const __m256i r0 = Load(rows[0] + i);
        const __m256i r1 = Load(rows[1] + i);
        const __m256i r2 = Load(rows[2] + i);
        const __m256i r3 = Load(rows[3] + i);
        const __m256i low01 = _mm256_unpacklo_epi8(r0, r1);
        const __m256i high01 = _mm256_unpackhi_epi8(r0, r1);
        const __m256i low23 = _mm256_unpacklo_epi8(r2, r3);
        const __m256i high23 = _mm256_unpackhi_epi8(r2, r3);
        // Bytes 0 .. 3, 4 .. 7, 8 .. 11 and 12 .. 15 of each half.
        const __m256i q0 = _mm256_unpacklo_epi16(low01, low23);
        const __m256i q1 = _mm256_unpackhi_epi16(low01, low23);
        const __m256i q2 = _mm256_unpacklo_epi16(high01, high23);
        const __m256i q3 = _mm256_unpackhi_epi16(high01, high23);
        uint8_t* const at = block + 4 * static_cast<std::size_t>(i);
        Store(at, _mm256_permute2x128_si256(q0, q1, 0x20));
        Store(at + 32, _mm256_permute2x128_si256(q2, q3, 0x20));
        Store(at + 64, _mm256_permute2x128_si256(q0, q1, 0x31));
        Store(at + 96, _mm256_permute2x128_si256(q2, q3, 0x31));
    }
}

// maddubs sums the products of rows 0 and 1, and of rows 2 and 3, in signed 16-bit lanes: a pair
// of taps may add to at most 128. A group whose pairs add to more goes in two parts, its taps up
// to 64 and the rest.
int32_t SplitForPairs(const BlockTaps* groups, int32_t count, BlockTaps (&parts)[2 * kMaxBlockGroups]) {
    int32_t made = 0;
    for (int32_t g = 0; g < count; ++g) {
        const uint32_t taps = groups[g].taps;
        const auto tap = [taps](int32_t r) { return (taps >> (8 * r)) & 0xFFu; };
        if (tap(0) + tap(1) <= 128 && tap(2) + tap(3) <= 128) {
            parts[made++] = groups[g];
            continue;
        }
        uint32_t low = 0;
        for (int32_t r = 0; r < kBlockRows; ++r) low |= std::min(tap(r), 64u) << (8 * r);
        parts[made++] = {groups[g].block, low};
        parts[made++] = {groups[g].block, taps - low};
    }
    return made;
}

QTZ_BLUR_LOOP void BlurBlocks(const BlockTaps* groups, int32_t count, const BlurPlan& plan, uint8_t* out,
                              int32_t length) {
    BlockTaps parts[2 * kMaxBlockGroups];
    const BlockTaps* const end = parts + SplitForPairs(groups, count, parts);
    const __m256 scale = _mm256_set1_ps(plan.wideDivider.scale);
    const __m256i ones = _mm256_set1_epi16(1);
    // After the packs the dwords of the 32 bytes come in the order 0, 2, 4, 6, 1, 3, 5, 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const int32_t steps = (length + kBlockStepBytes - 1) / kBlockStepBytes * kBlockStepBytes;
    for (int32_t i = 0; i < steps; i += 32) {
        const std::size_t at = 4 * static_cast<std::size_t>(i);
        __m256i sum[4];
        for (int32_t q = 0; q < 4; ++q) sum[q] = _mm256_setzero_si256();
        for (const BlockTaps* part = parts; part != end; ++part) {
            const uint8_t* const block = part->block + at;
            const __m256i taps = _mm256_set1_epi32(static_cast<int>(part->taps));
            for (int32_t q = 0; q < 4; ++q) {
                sum[q] = _mm256_add_epi32(sum[q], _mm256_madd_epi16(_mm256_maddubs_epi16(Load(block + 32 * q), taps), ones));
            }
        }
        // Quotients are at most 255, so neither pack saturates.
        const __m256i words = _mm256_packs_epi32(DivideWide(sum[0], scale), DivideWide(sum[1], scale));
        const __m256i more = _mm256_packs_epi32(DivideWide(sum[2], scale), DivideWide(sum[3], scale));
        Store(out + i, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, more), order));
    }
}

// The row pass of 32-bit x86 at half width 2 in the same step, its rows the pixels 3 bytes apart
// and its three constants in registers: the frame's row pass at 1080p radius 1 0.94 of its time,
// the frame 0.96 (the same step from intrinsics, with constants loaded at every step, was no faster
// than the pairs sharing their taps in BlurNarrow). Unlike the other loops it is inlined, into
// BlurRow: with the step in one statement nothing of it spills there, and as a function of its own
// the frame took 1.02 x the time, frames 64 pixels wide 1.08 x (three row-pass calls a row).
template <int32_t Shift>
QTZ_INLINE int32_t BlurPixels(const uint8_t* row, const BlurPlan& plan, int32_t length, const StoreSink& sinkRef) {
    const StoreSink sink = sinkRef;
    const NarrowStepConstants k(plan);
    return ForEachAlignedStep<32>(length, sink.out, [&](int32_t i) QTZ_STEP {
        const uint8_t* const at = row + i;
        __m256i low, high, a, b, c;
        asm(QTZ_NARROW_STEP("(%[at])", "3(%[at])", "6(%[at])", "9(%[at])", "12(%[at])")
            : QTZ_NARROW_STEP_OUTPUTS
            : [at] "r"(at), [outerTaps] "x"(k.outerTaps), [innerTaps] "x"(k.innerTaps),
              [multiplier] "x"(k.multiplier), "m"(BytesAt<12 + 32>(at)));
        sink(i, _mm256_srli_epi16(low, Shift), _mm256_srli_epi16(high, Shift));
    });
}

// The combines that BlurCombine does not fuse with the blur where the slot loops would take it
// (see there), so that no slot loop is made for them.
template <class Variant>
constexpr bool kCombinesApart = Variant::ties != kNoTies || Variant::masked;
template <class Sink>
constexpr bool kSlotSink = true;
template <class Variant>
constexpr bool kSlotSink<CombineSink<Variant>> = !kCombinesApart<Variant>;

template <class Rows, class Sink>
int32_t BlurSteps(const Rows& rows, const BlurPlan& plan, int32_t length, const Sink& sink) {
    if (!plan.narrow) return BlurWide(rows, plan, length, sink);
    if constexpr (kEightVectorRegisters && std::is_same_v<Rows, RowList> && kSlotSink<Sink>) {
        RingSlots slots;
        if (plan.half == 2 && plan.narrowDivider.shift <= 1 && FindRingSlots(rows.rows, slots)) {
            return BlurSlots(slots, plan, length, sink);
        }
    }
    if constexpr (kEightVectorRegisters && std::is_same_v<Rows, SteppedRow>) {
        if (plan.half == 2 && plan.narrowDivider.shift <= 1) {
            return WithShiftOfHalfTwo(plan, [&](auto shift) {
                return BlurPixels<decltype(shift)::value>(rows.row, plan, length, sink);
            });
        }
    }
    return WithNarrowHalf(plan.half, [&](auto fixed) {
        return BlurNarrow<decltype(fixed)::value>(rows, plan, length, sink);
    });
}

void Blur(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t length) {
    const int32_t done = BlurSteps(RowList{rows}, plan, length, StoreSink{out});
    BlurSpan(rows, plan, out, done, length);
}

void BlurRow(const uint8_t* row, const BlurPlan& plan, uint8_t* out, int32_t length) {
    const int32_t done = BlurSteps(SteppedRow{row}, plan, length, StoreSink{out});
    if (done < length) {
        const uint8_t* rows[kMaxKernelTaps];
        for (int32_t m = 0; m <= 2 * plan.half; ++m) rows[m] = row + 3 * m;
        BlurSpan(rows, plan, out, done, length);
    }
}

void Combine(const uint8_t* source, const uint8_t* blurred, uint8_t* out, int32_t length,
             const CombinePlan& plan) {
    int32_t done = 0;
    if (plan.formula) {
        WithCombineVariant(plan, [&](auto variant) {
            const CombineSink<decltype(variant)> sink(source, out, plan);
            done = ForEachStep<32>(length, [&](int32_t i) QTZ_STEP {
                sink.Bytes(i, Load(blurred + i));
            });
        });
    }
    CombineSpan(source, blurred, out, done, length, plan);
}

void BlurCombine(const uint8_t* const* rows, const BlurPlan& plan, const uint8_t* source,
                 uint8_t* blurred, uint8_t* out, int32_t length, const CombinePlan& combine) {
    if (!combine.formula) {
        Blur(rows, plan, blurred, length);
        CombineSpan(source, blurred, out, 0, length, combine);
        return;
    }
    int32_t done = 0;
    WithCombineVariant(combine, [&](auto variant) {
        using Variant = decltype(variant);
        // The combines with tie corrections or a threshold hold more constants than the fused loop
        // has registers for beside the blur's: blurring the row first and combining it after took
        // 0.91 to 1.04 of the time at radius 1 (ties 0.91, thresholds 0.92 to 1.04) and 0.91 to
        // 0.99 at radius 10 and 100 (1080p, one thread). With eight vector registers it was as
        // fast either way, or a little faster fused (ties at radius 10 0.98), but the slot loops
        // of half width 2 take only the other combines, so that 32-bit x86 has five loops of each
        // of those instead of one for each combine (ties at radius 1 1.02, thresholds 0.99).
        if (kCombinesApart<Variant> && (!kEightVectorRegisters || plan.half == 2)) {
            Blur(rows, plan, blurred, length);
            Combine(source, blurred, out, length, combine);
            done = length;
        } else {
            done = BlurSteps(RowList{rows}, plan, length, CombineSink<Variant>(source, out, combine));
        }
    });
    BlurSpan(rows, plan, blurred, done, length);
    CombineSpan(source, blurred, out, done, length, combine);
}

}  // namespace

const KernelSet& Avx2Kernels() {
    // With eight vector registers the pair loops spill their sums, and from half width 9 (radius
    // 37) on the blocks are faster; on x86-64, where the pair loops keep them in registers, the
    // blocks are as fast from there on and slower below, so frames do not take them there.
    static const KernelSet kernels{Blur, BlurRow, Combine, BlurCombine, ToBlock, BlurBlocks,
                                   kEightVectorRegisters ? 9 : 0};
    return kernels;
}

}  // namespace SharpenEngine
