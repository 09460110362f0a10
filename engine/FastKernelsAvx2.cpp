// AVX2: 32 bytes a vector; the only file compiled with -mavx2. Its layer of VectorLoops.h (Avx2),
// 32-bit x86's own steps, and the column pass by blocks.
//
//   Avx2                                 the layer: one function per instruction, and its choices
//   32-bit x86 (LoadAt .. BlurPixels)    the steps shaped for eight vector registers, with inline asm
//   ToBlock, BlurBlocks                  the wide column pass by blocks of four rows
//   Avx2Kernels                          the kernel set: VectorLoops.h's entry points at this width
//
// Covered by FastKernelsTest.cpp (each loop on its own, at every half width, with the ring's rows
// in slot order and in other places) and FrameSharpenerTest.cpp (whole frames on every set).
#include "FastKernels.h"
#include "KernelVariants.h"
#include "VectorLoops.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace SharpenEngine {

namespace {

struct MemoryTap;
struct Avx2;
template <class Rows, class Sink>
bool Avx2NarrowShortcut(const Rows& rows, const BlurPlan& plan, int32_t length, const Sink& sink, int32_t& done);

struct Avx2 {
    using Vector = __m256i;
    using Floats = __m256;
    using Mask16 = __m256i;
    using Mask8 = __m256i;
    // What a corrected tie lowers by: limit + 1 where the difference is corrected, 0 elsewhere
    // (r drops where r is below it), which needs no unsigned byte compare.
    struct Above {
        __m256i limits;
    };
    static constexpr int32_t kBytes = 32;
    // The row pass writes from a pixel inside the strip, 3 N bytes on: its steps are placed so
    // that their stores are aligned, since a store across two cache lines costs more than a step.
    static constexpr bool kAlignedRowStores = true;
    // The narrow loops on x86-64 pair row 0 with the centre, one multiply fewer a half.
    static constexpr bool kCentreBesideRowZero = true;
    static constexpr bool kHasNarrower = false;
    static const KernelSet& Narrower() { return ScalarKernels(); }

    static Vector Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(uint8_t* p, Vector v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Vector Zero() { return _mm256_setzero_si256(); }
    static Vector Set8(char v) { return _mm256_set1_epi8(v); }
    static Vector Set16(int16_t v) { return _mm256_set1_epi16(v); }
    static Vector Set32(int32_t v) { return _mm256_set1_epi32(v); }
    static Vector Broadcast32(uint32_t word) { return _mm256_set1_epi32(static_cast<int>(word)); }
    static Vector EveryLane(const uint8_t* bytes) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    }
    static Floats SetFloats(float v) { return _mm256_set1_ps(v); }

    static Vector Add16(Vector a, Vector b) { return _mm256_add_epi16(a, b); }
    static Vector Add32(Vector a, Vector b) { return _mm256_add_epi32(a, b); }
    static Vector Sub8(Vector a, Vector b) { return _mm256_sub_epi8(a, b); }
    static Vector Sub16(Vector a, Vector b) { return _mm256_sub_epi16(a, b); }
    static Vector AddSaturatedU8(Vector a, Vector b) { return _mm256_adds_epu8(a, b); }
    static Vector SubSaturatedU8(Vector a, Vector b) { return _mm256_subs_epu8(a, b); }
    static Vector SubSaturatedU16(Vector a, Vector b) { return _mm256_subs_epu16(a, b); }
    static Vector MultiplyLow16(Vector a, Vector b) { return _mm256_mullo_epi16(a, b); }
    static Vector MultiplyHighU16(Vector a, Vector b) { return _mm256_mulhi_epu16(a, b); }
    static Vector MultiplyRound16(Vector a, Vector b) { return _mm256_mulhrs_epi16(a, b); }
    static Vector MultiplyAddBytes(Vector a, Vector b) { return _mm256_maddubs_epi16(a, b); }
    static Vector MultiplyAddWords(Vector a, Vector b) { return _mm256_madd_epi16(a, b); }
    static Vector ShiftRight16(Vector v, __m128i count) { return _mm256_srl_epi16(v, count); }
    static Vector ShiftRight16By8(Vector v) { return _mm256_srli_epi16(v, 8); }
    static Vector ShiftLeft16(Vector v, __m128i count) { return _mm256_sll_epi16(v, count); }
    static Vector ShiftRightArithmetic16(Vector v, __m128i count) { return _mm256_sra_epi16(v, count); }
    static Vector Abs16(Vector v) { return _mm256_abs_epi16(v); }
    static Vector MinU16(Vector a, Vector b) { return _mm256_min_epu16(a, b); }
    static Vector And(Vector a, Vector b) { return _mm256_and_si256(a, b); }
    static Vector Or(Vector a, Vector b) { return _mm256_or_si256(a, b); }
    static Vector UnpackLo8(Vector a, Vector b) { return _mm256_unpacklo_epi8(a, b); }
    static Vector UnpackHi8(Vector a, Vector b) { return _mm256_unpackhi_epi8(a, b); }
    static Vector UnpackLo16(Vector a, Vector b) { return _mm256_unpacklo_epi16(a, b); }
    static Vector UnpackHi16(Vector a, Vector b) { return _mm256_unpackhi_epi16(a, b); }
    static Vector PackUs16(Vector a, Vector b) { return _mm256_packus_epi16(a, b); }
    static Vector PackS32(Vector a, Vector b) { return _mm256_packs_epi32(a, b); }
    static Vector Shuffle8(Vector table, Vector index) { return _mm256_shuffle_epi8(table, index); }
    static Floats ToFloats(Vector v) { return _mm256_cvtepi32_ps(v); }
    static Floats MultiplyFloats(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
    static Vector Truncate(Floats v) { return _mm256_cvttps_epi32(v); }

    // The combine's steps by the sign of d and by masks: sign_epi16 gives -t, 0 or t with the
    // sign of d, and comparisons give lanes of ones.
    static Vector MinusOneWhereNegative16(Vector d) { return _mm256_cmpgt_epi16(_mm256_setzero_si256(), d); }
    static Vector AddBySignOf16(Vector original, Vector change, Vector d) {
        return _mm256_add_epi16(original, _mm256_sign_epi16(change, d));
    }
    static Vector SubtractBySignOf16(Vector detail, Vector t, Vector d) {
        return _mm256_sub_epi16(detail, _mm256_sign_epi16(t, d));
    }
    static Mask16 Greater16(Vector a, Vector b) { return _mm256_cmpgt_epi16(a, b); }
    static Vector AddWhere16(Vector a, Mask16 where, Vector b) { return _mm256_add_epi16(a, _mm256_and_si256(b, where)); }
    static Vector MinusOneWhereEqual16(Vector v, Vector a, Vector b) {
        return _mm256_add_epi16(v, _mm256_cmpeq_epi16(a, b));
    }
    static Vector MinusOneUpTo16(Vector v, Vector limit) {
        return _mm256_sub_epi16(_mm256_sub_epi16(v, _mm256_set1_epi16(1)), _mm256_cmpgt_epi16(v, limit));
    }
    static Mask8 Equal8(Vector a, Vector b) { return _mm256_cmpeq_epi8(a, b); }
    static Mask8 OrMasks(Mask8 a, Mask8 b) { return _mm256_or_si256(a, b); }
    static Vector DropWhere8(Vector r, Mask8 where) {
        return _mm256_subs_epu8(r, _mm256_and_si256(where, _mm256_set1_epi8(1)));
    }
    static Above Below8(Mask8 where, Vector, Vector limit) { return {_mm256_and_si256(where, limit)}; }
    static Above OrMasks(Above a, Above b) { return {_mm256_or_si256(a.limits, b.limits)}; }
    static Vector DropBelow8(Vector r, Above above) {
        return _mm256_subs_epu8(r, _mm256_min_epu8(_mm256_subs_epu8(above.limits, r), _mm256_set1_epi8(1)));
    }

    // 32-bit x86's row pass of wide kernels reads its group taps as whole vectors (MemoryTap).
    template <class Rows>
    using WideTap = std::conditional_t<kEightVectorRegisters && std::is_same_v<Rows, SteppedRow>, MemoryTap,
                                       GroupTap<Avx2>>;
    // The combines with tie corrections or a threshold hold more constants than a fused loop has
    // registers for beside the blur's, on x86-64 (16 registers) at every half width; with eight
    // registers the fused loop was as fast, but the slot loops of half width 2 take only the other
    // combines, so that 32-bit x86 has one slot loop of each slot for them.
    template <class Variant>
    static bool CombinesApart(const BlurPlan& plan) {
        return kCombinesApart<Variant> && (!kEightVectorRegisters || plan.half == 2);
    }
    template <class Rows, class Sink>
    static bool NarrowShortcut(const Rows& rows, const BlurPlan& plan, int32_t length, const Sink& sink, int32_t& done) {
        return Avx2NarrowShortcut(rows, plan, length, sink, done);
    }
};

// 32-bit x86. Eight vector registers and eight general ones, and the 32-bit DLL is the primary
// product: these steps are written so that nothing of a step spills there, in asm where the
// compiler, given intrinsics, kept a constant or an address in a register of its own. Every asm
// statement declares the bytes it reads. Only 32-bit x86 takes them (Avx2NarrowShortcut, WideTap).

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
// own, which 32-bit x86 has too few of (the slot loops' sinks below).
[[maybe_unused]] QTZ_INLINE __m256i LoadAt(const uint8_t* base, std::intptr_t index) {
    __m256i v;
    asm("vmovdqu (%1,%2), %0" : "=x"(v) : "r"(base), "r"(index), "m"(BytesAt<32>(base + index)));
    return v;
}
[[maybe_unused]] QTZ_INLINE void StoreAt(const uint8_t* base, std::intptr_t index, __m256i v) {
    asm volatile("vmovdqu %0, (%1,%2)" : : "x"(v), "r"(base), "r"(index) : "memory");
}

// A sink's place in the slot loops: a moving address plus the distances of the sink's rows from
// it, kept in registers.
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
template <class V>
QTZ_INLINE __m256i LoadSource(const uint8_t*, const Moving& place) {
    return LoadAt(place.at, place.to.source);
}
template <class V>
QTZ_INLINE void StoreOut(uint8_t*, const Moving& place, __m256i v) {
    StoreAt(place.at, place.to.out, v);
}
[[maybe_unused]] inline Distances DistancesFrom(const StoreSink<Avx2>& sink, const uint8_t* at) { return {0, Distance(at, sink.out)}; }
template <class Variant>
Distances DistancesFrom(const CombineSink<Avx2, Variant>& sink, const uint8_t* at) {
    return {Distance(at, sink.source), Distance(at, sink.out)};
}

// At half width 2 (radius 1 and 2) inside the frame a column step's five rows are the ring's five
// slots, one pitch apart, in turn from one of them. Read as the first slot plus a multiple of the
// pitch, and the sink's rows at their distances from it, every address of a step comes from one
// moving register and four fixed ones, so that none is read from the stack, as five were with a
// pointer for each row.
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

// The narrow step at half width 2, for the slots here and for the row pass (BlurPixels): the step
// of x86-64 (row 0 beside the centre, row 4 widened with zeros, rows 1 and 3 in a pair: four
// multiplies, none for row 4, whose tap is 1) as one asm statement of five vector registers that
// makes its zeros by an xor, which takes no execution unit, and reads the constants that have no
// register left in the instructions that use them. These loops are bound by the instructions the
// processor dispatches and by its loads, and written with intrinsics the compiler loaded constants
// into registers of their own at every step, had none for zeros and took six multiplies. On the
// slots, one loop for each slot that row 0 can be in, the multiplier in a register beside the
// sink's two constants and the taps read by their maddubs, since loading them into registers at
// every step costs more. Slot s is QTZ_SLOT_s, all from the moving address and the pitch, its
// multiples 2 and 4 by scale.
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
        : multiplier(Avx2::Set16(static_cast<int16_t>(plan.narrowDivider.multiplier))),
          outerTaps(Avx2::Set16(static_cast<int16_t>(plan.taps[0] | (uint32_t{plan.taps[2]} << 8)))),
          innerTaps(Avx2::Set16(static_cast<int16_t>(plan.taps[1] | (uint32_t{plan.taps[3]} << 8)))) {}
    // An empty asm that takes all three as its own at each step, so that they are live in
    // registers there: with the step taking all eight, GCC otherwise may keep them on the stack
    // and load them at every step.
    QTZ_INLINE void HoldInRegisters() { asm("" : "+x"(multiplier), "+x"(outerTaps), "+x"(innerTaps)); }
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
    const Distances to = DistancesFrom(sink, slots.first);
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

// The division's shift is 1 at radius 1 and 0 at radius 2, an immediate in the loop rather than a
// count read from memory.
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

// The wide row pass holds its group taps as vectors that the two maddubs of a pair read from
// memory themselves, in one statement with the pair's unpacks: broadcast from a word into a
// register first (GroupTap), each pair takes one instruction more, and these loops are bound by
// the instructions the processor dispatches. The column pass's pair loops keep the word, which is
// faster there.
struct MemoryTap {
    [[maybe_unused]] static constexpr bool kAddsItself = true;
    __m256i vector;
    MemoryTap() = default;
    explicit MemoryTap(uint32_t word) : vector(Avx2::Broadcast32(word)) {}
    QTZ_INLINE void AddTo(__m256i a, __m256i b, __m256i& low, __m256i& high) const {
        __m256i l, h;
        asm("vpunpcklbw %[b], %[a], %[l]\n\t"
            "vpunpckhbw %[b], %[a], %[h]\n\t"
            "vpmaddubsw %[tap], %[l], %[l]\n\t"
            "vpmaddubsw %[tap], %[h], %[h]"
            : [l] "=&x"(l), [h] "=&x"(h) : [a] "x"(a), [b] "x"(b), [tap] "m"(vector));
        low = _mm256_add_epi16(low, l);
        high = _mm256_add_epi16(high, h);
    }
};

// The row pass at half width 2 in the same step, its rows the pixels 3 bytes apart and its three
// constants in registers (the same step from intrinsics, with constants loaded at every step, was
// no faster than the pairs sharing their taps in BlurNarrow). Unlike the other loops it is
// inlined, into the row pass's entry point: with the step in one statement nothing of it spills
// there, and a call of its own costs every row three times over in narrow frames.
template <int32_t Shift>
QTZ_INLINE int32_t BlurPixels(const uint8_t* row, const BlurPlan& plan, int32_t length, const StoreSink<Avx2>& sinkRef) {
    const StoreSink<Avx2> sink = sinkRef;
    NarrowStepConstants k(plan);
    return ForEachAlignedStep<32>(length, sink.out, [&](int32_t i) QTZ_STEP {
        const uint8_t* const at = row + i;
        __m256i low, high, a, b, c;
        k.HoldInRegisters();
        asm(QTZ_NARROW_STEP("(%[at])", "3(%[at])", "6(%[at])", "9(%[at])", "12(%[at])")
            : QTZ_NARROW_STEP_OUTPUTS
            : [at] "r"(at), [outerTaps] "x"(k.outerTaps), [innerTaps] "x"(k.innerTaps),
              [multiplier] "x"(k.multiplier), "m"(BytesAt<12 + 32>(at)));
        sink(i, _mm256_srli_epi16(low, Shift), _mm256_srli_epi16(high, Shift));
    });
}

// The combines that the blur does not fuse at half width 2 (Avx2::CombinesApart), so that no slot
// loop is made for them.
template <class Sink>
constexpr bool kSlotSink = true;
template <class Variant>
constexpr bool kSlotSink<CombineSink<Avx2, Variant>> = !kCombinesApart<Variant>;

// 32-bit x86's loops at half width 2: the slots where the rows are the ring's in turn, the pixels
// of a row for the row pass; false leaves the step to BlurNarrow.
template <class Rows, class Sink>
bool Avx2NarrowShortcut(const Rows& rows, const BlurPlan& plan, int32_t length, const Sink& sink, int32_t& done) {
    if constexpr (kEightVectorRegisters && std::is_same_v<Rows, RowList> && kSlotSink<Sink>) {
        RingSlots slots;
        if (plan.half == 2 && plan.narrowDivider.shift <= 1 && FindRingSlots(rows.rows, slots)) {
            done = BlurSlots(slots, plan, length, sink);
            return true;
        }
    }
    if constexpr (kEightVectorRegisters && std::is_same_v<Rows, SteppedRow>) {
        if (plan.half == 2 && plan.narrowDivider.shift <= 1) {
            done = WithShiftOfHalfTwo(plan, [&](auto shift) {
                return BlurPixels<decltype(shift)::value>(rows.row, plan, length, sink);
            });
            return true;
        }
    }
    static_cast<void>(rows);
    static_cast<void>(plan);
    static_cast<void>(length);
    static_cast<void>(sink);
    static_cast<void>(done);
    return false;
}

// The column pass of the wide kernels from rows four to a block (see kBlockRows): 32 outputs a
// step, whose 128 bytes in the block are four vectors of eight outputs' four rows, each one
// maddubs with the group's taps and one madd with ones into its 32-bit sum. Four sums, the taps,
// the ones and a loaded vector: seven vector registers, so that 32-bit x86 runs it as x86-64 does.

// The four rows' bytes interleaved, 32 of each a step: byte x of row r at block byte 4 x + r.
// Unpacks work within each 128-bit half, so the last permutes put the halves in order. Whole
// vectors of four rows at once: moving each row into its lane alone, as it came, takes a read, a
// blend and a write of the block for every 8 bytes.
void ToBlock(const uint8_t* const* rows, uint8_t* block, int32_t length) {
    for (int32_t i = 0; i < length; i += 32) {
        const __m256i r0 = Avx2::Load(rows[0] + i);
        const __m256i r1 = Avx2::Load(rows[1] + i);
        const __m256i r2 = Avx2::Load(rows[2] + i);
        const __m256i r3 = Avx2::Load(rows[3] + i);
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
        Avx2::Store(at, _mm256_permute2x128_si256(q0, q1, 0x20));
        Avx2::Store(at + 32, _mm256_permute2x128_si256(q2, q3, 0x20));
        Avx2::Store(at + 64, _mm256_permute2x128_si256(q0, q1, 0x31));
        Avx2::Store(at + 96, _mm256_permute2x128_si256(q2, q3, 0x31));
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
                sum[q] = _mm256_add_epi32(sum[q], _mm256_madd_epi16(_mm256_maddubs_epi16(Avx2::Load(block + 32 * q), taps), ones));
            }
        }
        // Quotients are at most 255, so neither pack saturates.
        const __m256i words = _mm256_packs_epi32(DivideWide<Avx2>(sum[0], scale), DivideWide<Avx2>(sum[1], scale));
        const __m256i more = _mm256_packs_epi32(DivideWide<Avx2>(sum[2], scale), DivideWide<Avx2>(sum[3], scale));
        Avx2::Store(out + i, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, more), order));
    }
}

}  // namespace

const KernelSet& Avx2Kernels() {
    // With eight vector registers the pair loops spill their sums, and from half width 9 (radius
    // 37) on the blocks are faster; on x86-64, where the pair loops keep them in registers, the
    // blocks are as fast from there on and slower below, so frames do not take them there.
    static const KernelSet kernels = [] {
        KernelSet set = VectorKernels<Avx2>();
        set.toBlock = ToBlock;
        set.blurBlocks = BlurBlocks;
        set.blocksFromHalf = kEightVectorRegisters ? 9 : 0;
        return set;
    }();
    return kernels;
}

}  // namespace SharpenEngine
