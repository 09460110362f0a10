// What the vector loops of every width share: how they step along a row, the row lists of the
// row and column passes, and the combine variants chosen once per row from the plan. No
// intrinsics, so that each instruction-set file includes it with its own flags (internal linkage,
// as in FastKernels.h).
//
//   ForEachStep, ForEachStepAt, ForEachAlignedStep    how a loop steps along a row
//   RowList, SteppedRow, LocalRows, MirrorOf          the rows of the column and the row pass
//   WideTaps, TapWord, TapVector, GroupTap            a wide kernel's taps as its loops hold them
//   CombineVariant, WithCombineVariant                the combine's forms, chosen once per row
//   WithNarrowHalf, InRegisters, PairDone             fixed half widths and register shaping
//
// Covered through the loops that use them (FastKernelsTest.cpp, FrameSharpenerTest.cpp).
#pragma once

#include "FastKernels.h"

#include <cstdint>
#include <type_traits>

namespace SharpenEngine {

namespace {

// 32-bit x86 has eight vector registers; the loops take another shape there where that matters.
// Each blur loop is then a function of its own: the allocation of a loop inlined beside the others
// (the switch over kernel widths, the sinks' variants) spilled far more.
// The narrow loops (QTZ_SINK_LOOP), one for each half width and sink, inline on x86-64 into their
// sink's entry point: as functions of their own, the call and the setup at each row cost the
// short rows of the small kernels more than the allocation beside the others does.
#if defined(__i386__)
constexpr bool kEightVectorRegisters = true;
#define QTZ_BLUR_LOOP __attribute__((noinline))
#define QTZ_SINK_LOOP __attribute__((noinline))
#else
constexpr bool kEightVectorRegisters = false;
#define QTZ_BLUR_LOOP
#define QTZ_SINK_LOOP inline __attribute__((always_inline))
#endif

// The combine steps must inline into each blur loop: the variants with ties make the file large
// enough that the compiler otherwise stops inlining them into the others.
#define QTZ_INLINE inline __attribute__((always_inline))
// The same for the step lambdas, which otherwise become one call per step in those variants.
#define QTZ_STEP __attribute__((always_inline))

// Calls step(i) for i = 0, Width, 2 Width, ... and for length - Width, so the last step overlaps the
// one before it instead of leaving a tail (outputs never alias inputs, so a byte computed twice is
// written twice with the same value). Returns the bytes covered: length, or 0 below Width.
template <int32_t Width, class Step>
inline int32_t ForEachStep(int32_t length, Step step) {
    const int32_t last = length - Width;
    if (last < 0) return 0;
    for (int32_t i = 0; i < last; i += Width) step(i);
    step(last);
    return length;
}

// The same by address: step(at) for at = first, first + Width, ... and first + length - Width, for
// loops whose every address comes from the step's (an index beside it would take one more register
// on 32-bit x86).
template <int32_t Width, class Step>
inline int32_t ForEachStepAt(const uint8_t* first, int32_t length, Step step) {
    if (length < Width) return 0;
    const uint8_t* const last = first + (length - Width);
    for (const uint8_t* at = first; at < last; at += Width) step(at);
    step(last);
    return length;
}

// The same with the steps between the first and the last moved so that their stores to `out`
// are aligned to Width, since a store that straddles two cache lines costs more than a step (the
// row pass writes its rows from a pixel inside the strip, 3 N bytes on).
template <int32_t Width, class Step>
inline int32_t ForEachAlignedStep(int32_t length, const uint8_t* out, Step step) {
    const int32_t last = length - Width;
    if (last < 0) return 0;
    int32_t i = static_cast<int32_t>((Width - reinterpret_cast<std::uintptr_t>(out) % Width) % Width);
    if (i != 0) step(0);
    for (; i < last; i += Width) step(i);
    step(last);
    return length;
}

// The rows of a blur step: those of the ring (the column pass), or one row (of the source, or a
// padded copy of its edge) whose "rows" are its pixels 3 bytes apart (the row pass), which a fixed
// kernel width turns into fixed offsets.
struct RowList {
    const uint8_t* const* rows;
    const uint8_t* operator[](int32_t m) const { return rows[m]; }
};
struct SteppedRow {
    const uint8_t* row;
    const uint8_t* operator[](int32_t m) const { return row + 3 * m; }
};

// A copy of a row list in the function that loops over it: stores through the output's byte
// pointers could alias the caller's array, which would make every step reload the pointers.
template <int32_t Taps>
struct RowCopy {
    const uint8_t* rows[Taps];
    const uint8_t* operator[](int32_t m) const { return rows[m]; }
};
template <int32_t Taps>
RowCopy<Taps> LocalRows(const RowList& list, int32_t taps) {
    RowCopy<Taps> copy;
    for (int32_t m = 0; m < taps; ++m) copy.rows[m] = list.rows[m];
    return copy;
}
template <int32_t Taps>
SteppedRow LocalRows(const SteppedRow& row, int32_t) {
    return row;
}

// The mirrored rows k and 2N - k of a wide kernel's step, walked from the outside in: two moving
// pointers (the row pass) or two moving places in the row list (the column pass). Loops that walk
// them keep those and a tap pointer in registers; recomputed from k at every tap (3 k apart, or
// read from the list at k and 2N - k), they took more general registers than 32-bit x86 has.
struct SteppedMirror {
    const uint8_t* up;    // row k
    const uint8_t* down;  // row 2N - k
    const uint8_t* Up(int32_t m = 0) const { return up + 3 * m; }      // row k + m
    const uint8_t* Down(int32_t m = 0) const { return down - 3 * m; }  // row 2N - k - m
    void Next(int32_t m) {
        up += 3 * m;
        down -= 3 * m;
    }
};
struct ListMirror {
    const uint8_t* const* up;
    const uint8_t* const* down;
    int32_t i;
    const uint8_t* Up(int32_t m = 0) const { return up[m] + i; }
    const uint8_t* Down(int32_t m = 0) const { return down[-m] + i; }
    void Next(int32_t m) {
        up += m;
        down -= m;
    }
};
// The walk of the step at i, at k = 0.
inline SteppedMirror MirrorOf(const SteppedRow& row, int32_t half, int32_t i) {
    return {row.row + i, row.row + i + 6 * half};
}
template <int32_t Taps>
ListMirror MirrorOf(const RowCopy<Taps>& rows, int32_t half, int32_t i) {
    return {rows.rows, rows.rows + 2 * half, i};
}

// Where a wide kernel's taps go in its loop: the pairs before firstInner in the plan's 16-bit
// groups, as the maddubs bytes (t_k, t_k) of the mirrored rows (k, 2N - k), each in every byte of
// a 32-bit word; from there on, the inner pairs (k, k + 1) two at a time through madd, as two
// 16-bit taps in a 32-bit word, the last word taking the centre's tap beside row N - 1's
// (centreAlone false) or alone.
struct WideTaps {
    int32_t firstInner = 0;
    int32_t pairCount = 0;
    bool centreAlone = false;
    uint32_t groupTaps[kMaxKernelTaps / 2] = {};
    uint32_t pairs[kMaxKernelTaps / 4 + 1] = {};
};
inline WideTaps WideTapsOf(const BlurPlan& plan) {
    const int32_t half = plan.half;
    WideTaps wide;
    wide.firstInner = plan.wideGroupCount > 0 ? plan.wideGroupEnd[plan.wideGroupCount - 1] : 0;
    wide.centreAlone = (half - wide.firstInner) % 2 == 0;
    for (int32_t k = 0; k < wide.firstInner; ++k) wide.groupTaps[k] = plan.taps[k] * 0x01010101u;
    const auto word = [](uint32_t first, uint32_t second) { return first | (second << 16); };
    for (int32_t k = wide.firstInner; k < half + 1; k += 2) {
        wide.pairs[wide.pairCount++] = k + 1 < half ? word(plan.taps[k], plan.taps[k + 1])
                                       : k < half   ? word(plan.taps[k], plan.taps[half])
                                                    : word(plan.taps[half], 0);
    }
    return wide;
}

// How the wide loops hold their group taps, which they read from memory at every pair: with eight
// vector registers each as its 32-bit word, broadcast at the pair, elsewhere as a vector (the
// AVX2 file's 32-bit row pass reads whole vectors in its maddubs instead: see MemoryTap there). The
// broadcast loads 4 bytes instead of a whole vector, which counts where the row pass's loads,
// straddling cache lines, already keep the load ports busy; on x86-64, with registers to spare,
// the vector is the faster. Words is a vector layer (VectorLoops.h): its vector type and its
// broadcast of a 32-bit word (Broadcast32).
template <class Words>
struct TapWord {
    uint32_t word;
    typename Words::Vector Vector() const { return Words::Broadcast32(word); }
};
template <class Words>
struct TapVector {
    typename Words::Vector vector;
    TapVector() = default;
    explicit TapVector(uint32_t word) : vector(Words::Broadcast32(word)) {}
    typename Words::Vector Vector() const { return vector; }
};
template <class Words>
using GroupTap = std::conditional_t<kEightVectorRegisters, TapWord<Words>, TapVector<Words>>;

// Whether a group tap type adds its pair's products itself (Tap::AddTo, marked by kAddsItself),
// as 32-bit x86's MemoryTap does in one asm statement; the wide loops otherwise take the tap's
// Vector().
template <class Tap, class = void>
struct TapAddsItself : std::false_type {};
template <class Tap>
struct TapAddsItself<Tap, std::void_t<decltype(Tap::kAddsItself)>> : std::bool_constant<Tap::kAddsItself> {};

// How the fraction floor((c d + 50) / 100) is computed: the general division, or for c = 0, 25,
// 50 and 75 the shift of CombinePlan, with p = 0 (no fraction), 1 or 3.
enum Fraction { kHundredths, kNoFraction, kShiftedDifference, kShiftedMultiple };

// A combine variant as a type: whether the threshold mask is needed, the fraction's form, and
// whether ties are corrected (only with the general division: the others have no ties).
// The Every forms are for plans with tieEveryValue.
enum TieForm { kNoTies, kTieSlots, kTieSingle, kTieRow, kTieRows, kTieSingleEvery, kTieRowEvery, kTieRowsEvery };

template <bool MaskedVariant, Fraction FractionVariant, TieForm TiesVariant = kNoTies,
          bool PositiveVariant = false>
struct CombineVariant {
    static constexpr bool masked = MaskedVariant;
    static constexpr Fraction fraction = FractionVariant;
    static constexpr TieForm ties = TiesVariant;
    static constexpr bool positive = PositiveVariant;  // the sign of the corrected differences
    // The pair taps of CombinePlan: one maddubs of the interleaved blurred and source bytes.
    static constexpr bool byPairTaps = !masked && ties == kNoTies && fraction != kHundredths;
};

template <TieForm Form, bool Positive, class Run>
void WithTieMask(bool masked, Run run) {
    return masked ? run(CombineVariant<true, kHundredths, Form, Positive>{})
                  : run(CombineVariant<false, kHundredths, Form, Positive>{});
}

template <TieForm Form, class Run>
void WithTieSide(const CombinePlan& plan, bool masked, Run run) {
    return plan.tieSide > 0 ? WithTieMask<Form, true>(masked, run) : WithTieMask<Form, false>(masked, run);
}

// Calls run(CombineVariant<...>{}) with the plan's variant; only for plans with `formula`.
template <class Run>
void WithCombineVariant(const CombinePlan& plan, Run run) {
    const Fraction fraction = plan.quarterShift < 0          ? kHundredths
                              : plan.quarterNumerator == 0 ? kNoFraction
                              : plan.quarterNumerator == 1 ? kShiftedDifference
                                                           : kShiftedMultiple;
    const bool masked = plan.threshold != 0;
    if (plan.tieCount > 0 && plan.tieNibbles && plan.tieEveryValue) {
        if (plan.tieCount == 1) return WithTieMask<kTieSingleEvery, false>(masked, run);
        if (plan.tieSecondRow) return WithTieSide<kTieRowsEvery>(plan, masked, run);
        return WithTieSide<kTieRowEvery>(plan, masked, run);
    }
    if (plan.tieCount > 0 && plan.tieNibbles) {
        if (plan.tieCount == 1) return WithTieSide<kTieSingle>(plan, masked, run);
        if (plan.tieSecondRow) return WithTieSide<kTieRows>(plan, masked, run);
        return WithTieSide<kTieRow>(plan, masked, run);
    }
    if (plan.tieCount > 0) {
        return masked ? run(CombineVariant<true, kHundredths, kTieSlots>{})
                      : run(CombineVariant<false, kHundredths, kTieSlots>{});
    }
    switch (fraction) {
        case kHundredths:
            return masked ? run(CombineVariant<true, kHundredths>{}) : run(CombineVariant<false, kHundredths>{});
        case kNoFraction:
            return masked ? run(CombineVariant<true, kNoFraction>{}) : run(CombineVariant<false, kNoFraction>{});
        case kShiftedDifference:
            return masked ? run(CombineVariant<true, kShiftedDifference>{})
                          : run(CombineVariant<false, kShiftedDifference>{});
        case kShiftedMultiple:
            return masked ? run(CombineVariant<true, kShiftedMultiple>{})
                          : run(CombineVariant<false, kShiftedMultiple>{});
    }
}

// Every narrow kernel has a half width of 2 to 7, and each gets its own unrolled loop: calls
// run(std::integral_constant<int32_t, H>{}) with H = half there, H = 0 (read from the plan) for
// any other half width.
template <class Run>
int32_t WithNarrowHalf(int32_t half, Run run) {
    switch (half) {
        case 2: return run(std::integral_constant<int32_t, 2>{});
        case 3: return run(std::integral_constant<int32_t, 3>{});
        case 4: return run(std::integral_constant<int32_t, 4>{});
        case 5: return run(std::integral_constant<int32_t, 5>{});
        case 6: return run(std::integral_constant<int32_t, 6>{});
        case 7: return run(std::integral_constant<int32_t, 7>{});
        default: return run(std::integral_constant<int32_t, 0>{});
    }
}

// Register shaping of the narrow blur steps. With eight vector registers the compiler, short of
// registers, folds a row's load into both unpacks that read it, loading each row twice, and
// hoists the loads of later tap pairs ahead of the sums, spilling them; the row pass (whose rows
// straddle cache lines, so each load costs two) does the first on every target too.
// InRegisters keeps the two rows of a pair in registers once loaded (the narrow steps' middle pair
// and the wide loops' inner pairs too), InRegister one vector (the narrow steps' centre row, and
// the wide loops' tap pairs on 32-bit x86, which the compiler would otherwise read from memory at
// each of their four uses); PairDone keeps the loads of the next pair behind the sums of this one.
// None emits an instruction.
template <class Vector>
QTZ_INLINE void InRegisters(Vector& a, Vector& b) {
    asm("" : "+v"(a), "+v"(b));
}
template <class Vector>
QTZ_INLINE void InRegister(Vector& v) {
    asm("" : "+v"(v));
}
template <class Vector>
QTZ_INLINE void PairDone(Vector& low, Vector& high) {
    asm volatile("" : "+v"(low), "+v"(high) : : "memory");
}
// Which steps take them: on 32-bit x86 every narrow step, elsewhere the row pass's rows.
template <class Rows>
constexpr bool kRowsInRegisters = kEightVectorRegisters || std::is_same_v<Rows, SteppedRow>;


}  // namespace

}  // namespace SharpenEngine
