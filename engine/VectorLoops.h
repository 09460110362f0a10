// The vector loops of AVX2 and AVX-512, written once over a layer V of one vector width
// (FastKernelsAvx2.cpp and VectorAvx512.h): V::Vector, V::kBytes and one function per
// instruction, plus the few steps that the two widths take differently (mask registers against
// sign and and-masks), each named by what it computes. Internal linkage, as in FastKernels.h, so
// that each instruction-set file compiles them with its own flags.
//
// A blur step ends with the blurred bytes as two vectors of 16-bit lanes (the low and the high
// unpack halves); a sink either packs them into the output row or combines them with the source
// at once, so the column pass and the combine share one loop and the blurred row is never stored.
// Unpacks, packs and byte shuffles work within each 128-bit lane, and every unpack is undone by
// the matching pack, so bytes keep their order.
//
//   CombineValues, CombineBytes, CombinePairs   the combine on 16-bit lanes and its tie corrections
//   StoreSink, CombineSink                      what a blur step does with its blurred bytes
//   BlurNarrow                                  kernels whose sums fit 16 bits (radius 10 among them)
//   BlurWide                                    the others: 16-bit groups, then 32-bit sums
//   BlurSteps                                   the choice among them (and V's own shortcuts)
//   BlurLoop, BlurRowLoop, CombineLoop, BlurCombineLoop   a KernelSet's entry points
//   VectorKernels                                         a KernelSet of them
//
// Covered by FastKernelsTest.cpp (every loop of every set against the scalar arithmetic) and
// FrameSharpenerTest.cpp (whole frames against SharpenFrame on every set).
#pragma once

#include "FastKernels.h"
#include "KernelVariants.h"

#include <immintrin.h>

#include <cstddef>
#include <type_traits>

namespace SharpenEngine {

namespace {

// The low and high unpack halves of v with zero bytes. With eight vector registers a register of
// zeros is one too many (and AVX-512's constant would come from memory each step): the unpack of
// v with itself, shifted, instead.
template <class V>
QTZ_INLINE typename V::Vector WidenLow(typename V::Vector v) {
    if constexpr (kEightVectorRegisters) return V::ShiftRight16By8(V::UnpackLo8(v, v));
    return V::UnpackLo8(v, V::Zero());
}
template <class V>
QTZ_INLINE typename V::Vector WidenHigh(typename V::Vector v) {
    if constexpr (kEightVectorRegisters) return V::ShiftRight16By8(V::UnpackHi8(v, v));
    return V::UnpackHi8(v, V::Zero());
}

// The quotients of 32-bit lanes (see WideDivider).
template <class V>
QTZ_INLINE typename V::Vector DivideWide(typename V::Vector v, typename V::Floats scale) {
    return V::Truncate(V::MultiplyFloats(V::ToFloats(v), scale));
}

// Where a sink's bytes are: at offset i of its rows; 32-bit x86's slot loops add a place of their
// own (FastKernelsAvx2.cpp), found by argument-dependent lookup.
template <class V>
QTZ_INLINE typename V::Vector LoadSource(const uint8_t* source, int32_t i) {
    return V::Load(source + i);
}
template <class V>
QTZ_INLINE void StoreOut(uint8_t* out, int32_t i, typename V::Vector v) {
    V::Store(out + i, v);
}

template <class V>
struct StoreSink {
    using Vector = typename V::Vector;
    uint8_t* out;
    template <class Place>
    QTZ_INLINE void operator()(const Place& place, Vector low, Vector high) const {
        StoreOut<V>(out, place, V::PackUs16(low, high));
    }
};

// The formula of CombinePlan on 16-bit lanes; packus does the final clamp.
template <class V>
struct CombineConstants {
    using Vector = typename V::Vector;
    explicit CombineConstants(const CombinePlan& plan)
        : whole(V::Set16(plan.whole)),
          smallestChange(V::Set16(plan.smallestChange)),
          threshold(V::Set16(static_cast<int16_t>(plan.threshold))),
          quarterNumerator(V::Set16(plan.quarterNumerator)),
          quarterHalf(V::Set16(static_cast<int16_t>(plan.quarterShift > 0 ? 1 << (plan.quarterShift - 1) : 0))),
          quarterShift(_mm_cvtsi32_si128(plan.quarterShift > 0 ? plan.quarterShift : 0)),
          partUp(V::Set16(static_cast<int16_t>((plan.part * 32768 + 99) / 100))),
          pairTaps(V::Set16(static_cast<int16_t>(static_cast<uint8_t>(plan.pairBlurredTap) |
                                                 (plan.pairSourceTap << 8)))),
          pairRounding(V::Set16(static_cast<int16_t>(plan.quarterShift > 0 ? 1 << (15 - plan.quarterShift) : 0))) {}
    Vector whole, smallestChange, threshold;
    Vector quarterNumerator, quarterHalf;
    __m128i quarterShift;
    Vector partUp;
    // The pair taps, blurred in the low byte and source in the high one, as the bytes of
    // unpack(blurred, source) lie; 2^(15 - k) rounds the division by 2^k (mulhrs).
    Vector pairTaps, pairRounding;
};

// The tie lookup of CombinePlan, only in the loops of the variants that correct ties; the 16-byte
// lookups are in every 128-bit lane, as the byte shuffles read them.
template <class V>
struct TieConstants {
    using Vector = typename V::Vector;
    explicit TieConstants(const CombinePlan& plan)
        : tieBase(V::Set16(plan.tieBase)),
          tieInverse(V::Set16(static_cast<int16_t>(plan.tieInverse))),
          tieLimitsLow(V::EveryLane(plan.tieLimits)),
          tieLimitsHigh(V::EveryLane(plan.tieLimits + 16)),
          tieShiftRight(_mm_cvtsi32_si128(plan.tieShift)),
          tieShiftLeft(_mm_cvtsi32_si128(16 - plan.tieShift)),
          rows0(V::EveryLane(plan.tieRows[0])),
          rows1(V::EveryLane(plan.tieRows[1])),
          limits0(V::EveryLane(plan.tieRowLimits[0])),
          limits1(V::EveryLane(plan.tieRowLimits[1])),
          single(V::Set8(static_cast<char>(plan.tieDifferences[0] < 0 ? -plan.tieDifferences[0]
                                                                        : plan.tieDifferences[0]))),
          singleAbove(V::Set8(static_cast<char>(plan.tieLimitOf[0] + 1))),
          singleDifference(V::Set16(plan.tieDifferences[0])),
          rowShift(_mm_cvtsi32_si128(plan.tieRowShift)) {}
    Vector tieBase, tieInverse, tieLimitsLow, tieLimitsHigh;
    __m128i tieShiftRight, tieShiftLeft;
    Vector rows0, rows1, limits0, limits1, single, singleAbove, singleDifference;
    __m128i rowShift;
};

struct NoTies {
    explicit NoTies(const CombinePlan&) {}
};

// d = 0 never changes the source (|d| > the smallest change fails for it), so the steps that add
// or subtract by the sign of d may treat it as either sign. With T = 0 the mask is not needed: the
// only unchanged bytes are then those with d = 0 or A = 0, and for them the detail is 0 anyway.
template <class V, class Variant>
QTZ_INLINE typename V::Vector CombineValues(typename V::Vector original, typename V::Vector blurred,
                                            const CombineConstants<V>& k) {
    using Vector = typename V::Vector;
    const Vector d = V::Sub16(original, blurred);
    if constexpr (Variant::fraction == kHundredths && Variant::masked) {
        // The same on |d|, where y rounded up or down gives the half-up rounding of t for d > 0
        // and the half-down rounding of |t| for d < 0; |detail| - T saturated at 0 is then the
        // threshold's mask too: it is 0 exactly where |t| <= T or the reference adds 0.
        const Vector magnitude = V::Abs16(d);
        const Vector y = V::Add16(k.partUp, V::MinusOneWhereNegative16(d));
        const Vector size = V::Add16(V::MultiplyLow16(magnitude, k.whole), V::MultiplyRound16(magnitude, y));
        return V::AddBySignOf16(original, V::SubSaturatedU16(size, k.threshold), d);
    }
    const Vector whole = V::MultiplyLow16(d, k.whole);
    Vector detail;
    if constexpr (Variant::fraction == kHundredths) {
        // floor(c d / 100 + 1/2) as a rounding multiply by y = c 2^15 / 100 rounded up for d >= 0
        // and down for d < 0 (c is never a multiple of 25 here, so they differ by one): the error
        // d (y - c 2^15 / 100) / 2^15 is then never negative, so ties round up, and below
        // 255 / 2^15 < 1/100, so nothing else moves.
        const Vector y = V::Add16(k.partUp, V::MinusOneWhereNegative16(d));
        detail = V::Add16(whole, V::MultiplyRound16(d, y));
    } else if constexpr (Variant::fraction == kNoFraction) {
        detail = whole;
    } else {
        const Vector parts =
            Variant::fraction == kShiftedDifference ? d : V::MultiplyLow16(d, k.quarterNumerator);
        detail = V::Add16(whole, V::ShiftRightArithmetic16(V::Add16(parts, k.quarterHalf), k.quarterShift));
    }
    if constexpr (!Variant::masked) return V::Add16(original, detail);
    const auto change = V::Greater16(V::Abs16(d), k.smallestChange);
    return V::AddWhere16(original, change, V::SubtractBySignOf16(detail, k.threshold, d));
}

// The lookup index of each difference (see CombinePlan), capped at 255 so that the signed pack
// keeps it, and any index from 16 on reads zero from the low half of the lookup, any below 16 or
// from 32 on zero from the high half.
template <class V>
QTZ_INLINE typename V::Vector TieSlots(typename V::Vector d, const TieConstants<V>& k) {
    const auto product = V::MultiplyLow16(V::Sub16(d, k.tieBase), k.tieInverse);
    const auto rotated = V::Or(V::ShiftRight16(product, k.tieShiftRight), V::ShiftLeft16(product, k.tieShiftLeft));
    return V::MinU16(rotated, V::Set16(255));
}

// The combined bytes from the low and high unpack halves of the source and the blurred bytes.
template <class V, class Variant, class Ties>
QTZ_INLINE typename V::Vector CombineBytes(typename V::Vector originalBytes, typename V::Vector originalLow,
                                           typename V::Vector originalHigh, typename V::Vector blurredLow,
                                           typename V::Vector blurredHigh, const CombineConstants<V>& k,
                                           const Ties& t) {
    using Vector = typename V::Vector;
    const Vector low = CombineValues<V, Variant>(originalLow, blurredLow, k);
    const Vector high = CombineValues<V, Variant>(originalHigh, blurredHigh, k);
    if constexpr (Variant::ties == kNoTies) {
        return V::PackUs16(low, high);
    } else if constexpr (Variant::ties == kTieSingleEvery) {
        // v - 1 on 16-bit lanes, where the pack clamps it.
        return V::PackUs16(
            V::MinusOneWhereEqual16(low, V::Sub16(originalLow, blurredLow), t.singleDifference),
            V::MinusOneWhereEqual16(high, V::Sub16(originalHigh, blurredHigh), t.singleDifference));
    } else if constexpr (Variant::ties == kTieSlots) {
        const Vector slots = V::PackUs16(TieSlots<V>(V::Sub16(originalLow, blurredLow), t),
                                         TieSlots<V>(V::Sub16(originalHigh, blurredHigh), t));
        const Vector bias = V::Set8(0x70);
        const Vector limits = V::Or(V::Shuffle8(t.tieLimitsLow, V::AddSaturatedU8(slots, bias)),
                                    V::Shuffle8(t.tieLimitsHigh, V::AddSaturatedU8(V::Sub8(slots, V::Set8(16)), bias)));
        const Vector zero = V::Zero();
        return V::PackUs16(V::MinusOneUpTo16(low, V::UnpackLo8(limits, zero)),
                           V::MinusOneUpTo16(high, V::UnpackHi8(limits, zero)));
    } else {
        // |d| on the corrected side (0 on the other) and its row h = |d| >> rowShift; where the
        // single corrected |d| or the row's entry is |d|, the clamped byte r drops by one (r = 0
        // stays), for the Every forms always and for the others where r < limit + 1.
        const Vector r = V::PackUs16(low, high);
        const Vector blurredBytes = V::PackUs16(blurredLow, blurredHigh);
        const Vector magnitude = Variant::positive ? V::SubSaturatedU8(originalBytes, blurredBytes)
                                                   : V::SubSaturatedU8(blurredBytes, originalBytes);
        if constexpr (Variant::ties == kTieSingle) {
            return V::DropBelow8(r, V::Below8(V::Equal8(magnitude, t.single), r, t.singleAbove));
        } else {
            const Vector row = V::And(V::ShiftRight16(magnitude, t.rowShift), V::Set8(0x0F));
            const auto first = V::Equal8(V::Shuffle8(t.rows0, row), magnitude);
            constexpr bool kSecond = Variant::ties == kTieRows || Variant::ties == kTieRowsEvery;
            if constexpr (Variant::ties == kTieRowEvery || Variant::ties == kTieRowsEvery) {
                if constexpr (!kSecond) return V::DropWhere8(r, first);
                return V::DropWhere8(r, V::OrMasks(first, V::Equal8(V::Shuffle8(t.rows1, row), magnitude)));
            } else {
                const auto below = V::Below8(first, r, V::Shuffle8(t.limits0, row));
                if constexpr (!kSecond) return V::DropBelow8(r, below);
                const auto more = V::Below8(V::Equal8(V::Shuffle8(t.rows1, row), magnitude), r,
                                            V::Shuffle8(t.limits1, row));
                return V::DropBelow8(r, V::OrMasks(below, more));
            }
        }
    }
}

// The combine of the variants with pair taps (see CombinePlan), on the blurred bytes.
template <class V, class Variant>
QTZ_INLINE typename V::Vector CombinePairs(typename V::Vector original, typename V::Vector blurred,
                                           const CombineConstants<V>& k) {
    auto low = V::MultiplyAddBytes(V::UnpackLo8(blurred, original), k.pairTaps);
    auto high = V::MultiplyAddBytes(V::UnpackHi8(blurred, original), k.pairTaps);
    if constexpr (Variant::fraction != kNoFraction) {
        low = V::MultiplyRound16(low, k.pairRounding);
        high = V::MultiplyRound16(high, k.pairRounding);
    }
    return V::PackUs16(low, high);
}

// The combines that a fused loop would hold more constants for than the registers beside the
// blur's: the layer's CombinesApart says where they blur a row first and combine it after.
template <class Variant>
constexpr bool kCombinesApart = Variant::ties != kNoTies || Variant::masked;

template <class V, class Variant>
struct CombineSink {
    using Vector = typename V::Vector;
    CombineSink(const uint8_t* source_, uint8_t* out_, const CombinePlan& plan)
        : source(source_), out(out_), constants(plan), ties(plan) {}
    const uint8_t* source;
    uint8_t* out;
    CombineConstants<V> constants;
    std::conditional_t<Variant::ties != kNoTies, TieConstants<V>, NoTies> ties;
    template <class Place>
    QTZ_INLINE void operator()(const Place& place, Vector low, Vector high) const {
        // One load of the source: with eight vector registers the compiler otherwise reads it
        // again for each use.
        Vector o = LoadSource<V>(source, place);
        if constexpr (kEightVectorRegisters) InRegister(o);
        if constexpr (Variant::byPairTaps) {
            StoreOut<V>(out, place, CombinePairs<V, Variant>(o, V::PackUs16(low, high), constants));
        } else {
            StoreOut<V>(out, place,
                        CombineBytes<V, Variant>(o, WidenLow<V>(o), WidenHigh<V>(o), low, high, constants, ties));
        }
    }
    // The same from a vector of blurred bytes.
    QTZ_INLINE void Bytes(int32_t i, Vector blurred) const {
        if constexpr (Variant::byPairTaps) {
            V::Store(out + i, CombinePairs<V, Variant>(V::Load(source + i), blurred, constants));
        } else {
            (*this)(i, WidenLow<V>(blurred), WidenHigh<V>(blurred));
        }
    }
};

// The steps of a blur loop: the row pass's with aligned stores where the layer has them
// (kAlignedRowStores; see ForEachAlignedStep), the column pass's from the strip's first byte,
// which is aligned in a whole frame.
template <class V, class Rows, class Step>
QTZ_INLINE int32_t RowSteps(int32_t length, const uint8_t* out, Step step) {
    if constexpr (V::kAlignedRowStores && std::is_same_v<Rows, SteppedRow>) {
        return ForEachAlignedStep<V::kBytes>(length, out, step);
    }
    return ForEachStep<V::kBytes>(length, step);
}

// 16-bit lanes. Each maddubs on the interleaved bytes of two rows (a, b) adds t_a a + t_b b; the
// plan allows this path only when every tap is at most 64, so that no such sum leaves a signed
// 16-bit lane. Half > 0 fixes the kernel's half width at compile time (the loops unroll); 0 reads
// it from the plan. Returns the bytes covered, as ForEachStep does; the caller finishes shorter
// rows.
template <class V, int32_t Half, class Rows, class Sink>
QTZ_SINK_LOOP int32_t BlurNarrow(const Rows& rowList, const BlurPlan& plan, int32_t length, const Sink& sinkRef) {
    using Vector = typename V::Vector;
    const int32_t half = Half > 0 ? Half : plan.half;
    constexpr int32_t kTaps = Half > 0 ? 2 * Half + 1 : kMaxKernelTaps;
    const auto rows = LocalRows<kTaps>(rowList, 2 * half + 1);
    const Sink sink = sinkRef;
    const Vector multiplier = V::Set16(static_cast<int16_t>(plan.narrowDivider.multiplier));
    const __m128i shift = _mm_cvtsi32_si128(plan.narrowDivider.shift);
    // Adds the maddubs of the interleaved rows a and b with taps (a's in the low byte of each
    // 16-bit lane, b's in the high one). Every narrow tap is at most 64, so none saturates.
    const auto add = [](Vector a, Vector b, Vector taps, Vector& low, Vector& high) QTZ_STEP {
        if constexpr (kRowsInRegisters<Rows>) InRegisters(a, b);
        low = V::Add16(low, V::MultiplyAddBytes(V::UnpackLo8(a, b), taps));
        high = V::Add16(high, V::MultiplyAddBytes(V::UnpackHi8(a, b), taps));
        if constexpr (kEightVectorRegisters) PairDone(low, high);
    };
    const auto taps16 = [](uint32_t word) { return V::Set16(static_cast<int16_t>(word)); };
    Vector tapBytes[Half > 0 ? Half : kMaxKernelTaps / 2];
    if constexpr (kEightVectorRegisters) {
        // The tap vectors come from memory at every step here, so neighbouring rows share one:
        // rows (k, k + 1) and their mirror (2N - k, 2N - k - 1) take the taps (t_k, t_k+1) for
        // k = 0, 2, ...; then for even N the centre beside a zero tap, for odd N rows (N - 1, N)
        // and row N + 1 beside a zero tap. As many maddubs as below for about half the vectors.
        const bool odd = half % 2 != 0;
        const Vector middleTaps = taps16(odd ? plan.taps[half - 1] | (uint32_t{plan.taps[half]} << 8) : plan.taps[half]);
        const Vector singleTap = taps16(plan.taps[half - 1]);
        for (int32_t q = 0; q < half / 2; ++q) {
            tapBytes[q] = taps16(plan.taps[2 * q] | (uint32_t{plan.taps[2 * q + 1]} << 8));
        }
        return RowSteps<V, Rows>(length, sink.out, [&](int32_t i) QTZ_STEP {
            Vector low, high;
            if (odd) {
                Vector a = V::Load(rows[half - 1] + i);
                Vector b = V::Load(rows[half] + i);
                InRegisters(a, b);
                low = V::MultiplyAddBytes(V::UnpackLo8(a, b), middleTaps);
                high = V::MultiplyAddBytes(V::UnpackHi8(a, b), middleTaps);
                const Vector c = V::Load(rows[half + 1] + i);
                add(c, c, singleTap, low, high);
            } else {
                Vector c = V::Load(rows[half] + i);
                InRegister(c);
                low = V::MultiplyAddBytes(V::UnpackLo8(c, c), middleTaps);
                high = V::MultiplyAddBytes(V::UnpackHi8(c, c), middleTaps);
            }
#pragma GCC unroll 4
            for (int32_t q = 0; q < half / 2; ++q) {
                const int32_t k = 2 * q;
                add(V::Load(rows[k] + i), V::Load(rows[k + 1] + i), tapBytes[q], low, high);
                add(V::Load(rows[2 * half - k] + i), V::Load(rows[2 * half - k - 1] + i), tapBytes[q], low, high);
            }
            sink(i, V::ShiftRight16(V::MultiplyHighU16(low, multiplier), shift),
                 V::ShiftRight16(V::MultiplyHighU16(high, multiplier), shift));
        });
    } else if constexpr (!V::kCentreBesideRowZero) {
        // Mirrored pairs (k, 2N - k) with the taps (t_k, t_k), and the centre unpacked with
        // itself beside a zero tap.
        const Vector centreTap = taps16(plan.taps[half]);
        for (int32_t k = 0; k < half; ++k) tapBytes[k] = V::Set8(static_cast<char>(plan.taps[k]));
        return RowSteps<V, Rows>(length, sink.out, [&](int32_t i) QTZ_STEP {
            const Vector centre = V::Load(rows[half] + i);
            Vector low = V::MultiplyAddBytes(V::UnpackLo8(centre, centre), centreTap);
            Vector high = V::MultiplyAddBytes(V::UnpackHi8(centre, centre), centreTap);
#pragma GCC unroll 8
            for (int32_t k = 0; k < half; ++k) {
                add(V::Load(rows[k] + i), V::Load(rows[2 * half - k] + i), tapBytes[k], low, high);
            }
            sink(i, V::ShiftRight16(V::MultiplyHighU16(low, multiplier), shift),
                 V::ShiftRight16(V::MultiplyHighU16(high, multiplier), shift));
        });
    } else {
        // Row 0 beside the centre with the taps (1, t_N), row 2N (whose tap is 1 as well)
        // widened and added, and the mirrored pairs (k, 2N - k) between with the taps (t_k, t_k):
        // N maddubs a half, one fewer than with the centre beside a zero tap.
        const Vector firstTaps = taps16(1u | (uint32_t{plan.taps[half]} << 8));
        for (int32_t k = 1; k < half; ++k) tapBytes[k] = V::Set8(static_cast<char>(plan.taps[k]));
        return RowSteps<V, Rows>(length, sink.out, [&](int32_t i) QTZ_STEP {
            Vector first = V::Load(rows[0] + i);
            Vector centre = V::Load(rows[half] + i);
            InRegisters(first, centre);
            Vector low = V::MultiplyAddBytes(V::UnpackLo8(first, centre), firstTaps);
            Vector high = V::MultiplyAddBytes(V::UnpackHi8(first, centre), firstTaps);
            Vector last = V::Load(rows[2 * half] + i);
            InRegister(last);
            low = V::Add16(low, WidenLow<V>(last));
            high = V::Add16(high, WidenHigh<V>(last));
#pragma GCC unroll 8
            for (int32_t k = 1; k < half; ++k) {
                add(V::Load(rows[k] + i), V::Load(rows[2 * half - k] + i), tapBytes[k], low, high);
            }
            sink(i, V::ShiftRight16(V::MultiplyHighU16(low, multiplier), shift),
                 V::ShiftRight16(V::MultiplyHighU16(high, multiplier), shift));
        });
    }
}

// The 16-bit sums a + b of one symmetric pair, low and high unpack halves.
template <class V>
QTZ_INLINE void PairSums(const uint8_t* a, const uint8_t* b, typename V::Vector& low, typename V::Vector& high) {
    const auto ones = V::Set8(1);
    auto va = V::Load(a);
    auto vb = V::Load(b);
    InRegisters(va, vb);
    low = V::MultiplyAddBytes(V::UnpackLo8(va, vb), ones);
    high = V::MultiplyAddBytes(V::UnpackHi8(va, vb), ones);
}

// Adds taps (first, second) times the interleaved 16-bit values to four 32-bit accumulators.
template <class V>
QTZ_INLINE void MultiplyAdd(typename V::Vector firstLow, typename V::Vector firstHigh, typename V::Vector secondLow,
                            typename V::Vector secondHigh, typename V::Vector taps, typename V::Vector (&sum)[4]) {
    sum[0] = V::Add32(sum[0], V::MultiplyAddWords(V::UnpackLo16(firstLow, secondLow), taps));
    sum[1] = V::Add32(sum[1], V::MultiplyAddWords(V::UnpackHi16(firstLow, secondLow), taps));
    sum[2] = V::Add32(sum[2], V::MultiplyAddWords(V::UnpackLo16(firstHigh, secondHigh), taps));
    sum[3] = V::Add32(sum[3], V::MultiplyAddWords(V::UnpackHi16(firstHigh, secondHigh), taps));
}

// Adds the maddubs of the interleaved rows a and b with a group tap to a group's sums; a tap type
// with a step of its own (TapAddsItself) takes that instead.
template <class V, class Tap>
QTZ_INLINE void AddTapped(typename V::Vector a, typename V::Vector b, const Tap& tap, typename V::Vector& low,
                          typename V::Vector& high) {
    if constexpr (TapAddsItself<Tap>::value) {
        tap.AddTo(a, b, low, high);
    } else {
        const auto vector = tap.Vector();
        low = V::Add16(low, V::MultiplyAddBytes(V::UnpackLo8(a, b), vector));
        high = V::Add16(high, V::MultiplyAddBytes(V::UnpackHi8(a, b), vector));
    }
}

// 32-bit sums. The outer pairs' folded products come from maddubs and are summed in 16-bit lanes
// a group at a time (see BlurPlan); the inner pairs' 16-bit sums (at most 510) and taps go two at
// a time through madd. The layer's WideTap says how the group taps are held.
template <class V, class Rows, class Sink>
QTZ_BLUR_LOOP int32_t BlurWide(const Rows& rowList, const BlurPlan& plan, int32_t length, const Sink& sinkRef) {
    using Vector = typename V::Vector;
    const int32_t half = plan.half;
    const auto rows = LocalRows<kMaxKernelTaps>(rowList, 2 * half + 1);
    const Sink sink = sinkRef;
    const Vector zero = V::Zero();
    const auto scale = V::SetFloats(plan.wideDivider.scale);
    const int32_t groupCount = plan.wideGroupCount;
    const WideTaps wide = WideTapsOf(plan);
    using Tap = typename V::template WideTap<Rows>;
    Tap tapBytes[kMaxKernelTaps / 2];
    for (int32_t k = 0; k < wide.firstInner; ++k) tapBytes[k] = Tap{wide.groupTaps[k]};
    Vector tapPairs[kMaxKernelTaps / 4 + 1];
    for (int32_t p = 0; p < wide.pairCount; ++p) tapPairs[p] = V::Set32(static_cast<int32_t>(wide.pairs[p]));
    const Tap* groupEnds[kMaxKernelTaps / 2];
    for (int32_t g = 0; g < groupCount; ++g) groupEnds[g] = tapBytes + plan.wideGroupEnd[g];
    const Vector* const lastPair = tapPairs + wide.pairCount - 1;
    const bool centreAlone = wide.centreAlone;
    return RowSteps<V, Rows>(length, sink.out, [&](int32_t i) QTZ_STEP {
        Vector sum[4] = {zero, zero, zero, zero};
        auto mirror = MirrorOf(rows, half, i);
        const Tap* taps = tapBytes;
        for (int32_t g = 0; g < groupCount; ++g) {
            Vector low = zero;
            Vector high = zero;
            const Tap* const end = groupEnds[g];
            // Every group has at least one pair.
#pragma GCC unroll 4
            do {
                const Vector a = V::Load(mirror.Up());
                const Vector b = V::Load(mirror.Down());
                AddTapped<V>(a, b, *taps, low, high);
                mirror.Next(1);
                ++taps;
            } while (taps != end);
            sum[0] = V::Add32(sum[0], V::UnpackLo16(low, zero));
            sum[1] = V::Add32(sum[1], V::UnpackHi16(low, zero));
            sum[2] = V::Add32(sum[2], V::UnpackLo16(high, zero));
            sum[3] = V::Add32(sum[3], V::UnpackHi16(high, zero));
        }
        for (const Vector* pair = tapPairs; pair != lastPair; ++pair) {
            Vector firstLow, firstHigh, secondLow, secondHigh;
            PairSums<V>(mirror.Up(), mirror.Down(), firstLow, firstHigh);
            PairSums<V>(mirror.Up(1), mirror.Down(1), secondLow, secondHigh);
            Vector pairTaps = *pair;
            if constexpr (kEightVectorRegisters) InRegister(pairTaps);
            MultiplyAdd<V>(firstLow, firstHigh, secondLow, secondHigh, pairTaps, sum);
            mirror.Next(2);
        }
        // Here the walk is at row N (the centre alone) or N - 1.
        const Vector centre = V::Load(mirror.Up(centreAlone ? 0 : 1));
        const Vector centreLow = WidenLow<V>(centre);
        const Vector centreHigh = WidenHigh<V>(centre);
        if (centreAlone) {
            MultiplyAdd<V>(centreLow, centreHigh, zero, zero, *lastPair, sum);
        } else {
            Vector pairLow, pairHigh;
            PairSums<V>(mirror.Up(), mirror.Down(), pairLow, pairHigh);
            MultiplyAdd<V>(pairLow, pairHigh, centreLow, centreHigh, *lastPair, sum);
        }
        // Quotients are at most 255, so the signed 32-to-16 pack never saturates.
        sink(i, V::PackS32(DivideWide<V>(sum[0], scale), DivideWide<V>(sum[1], scale)),
             V::PackS32(DivideWide<V>(sum[2], scale), DivideWide<V>(sum[3], scale)));
    });
}

// The row pass's wide loop is a function of its own on every target: inlined into the row pass's
// entry point beside the narrow loops, AVX-512's allocation of it spilled more.
template <class V, class Sink>
__attribute__((noinline)) int32_t BlurWideRow(const SteppedRow& row, const BlurPlan& plan, int32_t length, const Sink& sink) {
    return BlurWide<V>(row, plan, length, sink);
}

// The blur steps of a row list: V's own shortcuts first (32-bit x86's loops at half width 2),
// then the narrow loop of the kernel's half width or the wide loop.
template <class V, class Rows, class Sink>
int32_t BlurSteps(const Rows& rows, const BlurPlan& plan, int32_t length, const Sink& sink) {
    if (!plan.narrow) {
        if constexpr (std::is_same_v<Rows, SteppedRow>) return BlurWideRow<V>(rows, plan, length, sink);
        return BlurWide<V>(rows, plan, length, sink);
    }
    int32_t done = 0;
    if (V::NarrowShortcut(rows, plan, length, sink, done)) return done;
    return WithNarrowHalf(plan.half, [&](auto fixed) {
        return BlurNarrow<V, decltype(fixed)::value>(rows, plan, length, sink);
    });
}

// The scalar rest of a row, which the vector steps leave only in rows shorter than a step: out of
// line, so that the entry points keep the small frames that every row's call pays for (inlined, the
// rest's code and row list made the 32-bit row pass at radius 1 slower).
inline __attribute__((noinline, cold)) void BlurRest(const uint8_t* const* rows, const BlurPlan& plan,
                                                     uint8_t* out, int32_t done, int32_t length) {
    BlurSpan(rows, plan, out, done, length);
}
inline __attribute__((noinline, cold)) void BlurRowRest(const uint8_t* row, const BlurPlan& plan, uint8_t* out,
                                                        int32_t done, int32_t length) {
    const uint8_t* rows[kMaxKernelTaps];
    for (int32_t m = 0; m <= 2 * plan.half; ++m) rows[m] = row + 3 * m;
    BlurSpan(rows, plan, out, done, length);
}

// A KernelSet's entry points. Rows shorter than a step take the layer's Narrower set where it has
// one (AVX-512 the AVX2 loops, which every processor with it also has), otherwise the scalar tail.
template <class V>
void BlurLoop(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t length) {
    if constexpr (V::kHasNarrower) {
        if (length < V::kBytes) return V::Narrower().blur(rows, plan, out, length);
    }
    const int32_t done = BlurSteps<V>(RowList{rows}, plan, length, StoreSink<V>{out});
    if (done < length) BlurRest(rows, plan, out, done, length);
}

template <class V>
void BlurRowLoop(const uint8_t* row, const BlurPlan& plan, uint8_t* out, int32_t length) {
    if constexpr (V::kHasNarrower) {
        if (length < V::kBytes) return V::Narrower().blurRow(row, plan, out, length);
    }
    const int32_t done = BlurSteps<V>(SteppedRow{row}, plan, length, StoreSink<V>{out});
    if (done < length) BlurRowRest(row, plan, out, done, length);
}

template <class V>
void CombineLoop(const uint8_t* source, const uint8_t* blurred, uint8_t* out, int32_t length,
                 const CombinePlan& plan) {
    if constexpr (V::kHasNarrower) {
        if (length < V::kBytes) return V::Narrower().combine(source, blurred, out, length, plan);
    }
    int32_t done = 0;
    if (plan.formula) {
        WithCombineVariant(plan, [&](auto variant) {
            const CombineSink<V, decltype(variant)> sink(source, out, plan);
            done = ForEachStep<V::kBytes>(length, [&](int32_t i) QTZ_STEP { sink.Bytes(i, V::Load(blurred + i)); });
        });
    }
    CombineSpan(source, blurred, out, done, length, plan);
}

template <class V>
void BlurCombineLoop(const uint8_t* const* rows, const BlurPlan& plan, const uint8_t* source, uint8_t* blurred,
                     uint8_t* out, int32_t length, const CombinePlan& combine) {
    if constexpr (V::kHasNarrower) {
        if (length < V::kBytes) return V::Narrower().blurCombine(rows, plan, source, blurred, out, length, combine);
    }
    if (!combine.formula) {
        BlurLoop<V>(rows, plan, blurred, length);
        CombineSpan(source, blurred, out, 0, length, combine);
        return;
    }
    int32_t done = 0;
    WithCombineVariant(combine, [&](auto variant) {
        using Variant = decltype(variant);
        if (V::template CombinesApart<Variant>(plan)) {
            BlurLoop<V>(rows, plan, blurred, length);
            CombineLoop<V>(source, blurred, out, length, combine);
            done = length;
        } else {
            done = BlurSteps<V>(RowList{rows}, plan, length, CombineSink<V, Variant>(source, out, combine));
        }
    });
    BlurSpan(rows, plan, blurred, done, length);
    CombineSpan(source, blurred, out, done, length, combine);
}

// A kernel set of these entry points at V's width; the caller names the loops it adds.
template <class V>
KernelSet VectorKernels() {
    KernelSet set;
    set.blur = BlurLoop<V>;
    set.blurRow = BlurRowLoop<V>;
    set.combine = CombineLoop<V>;
    set.blurCombine = BlurCombineLoop<V>;
    return set;
}

}  // namespace

}  // namespace SharpenEngine
