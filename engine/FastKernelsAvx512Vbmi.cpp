// AVX-512 with VBMI and VNNI: the AVX-512 set but for the loops that byte permutes and byte dot
// products make faster; compiled with -mavx512vbmi -mavx512vnni.
//
//   LookupSink, WithLookupSink    the combine by the byte lookups of CombinePlan (threshold, ties)
//   BlurRowByDots                 the row pass of wide kernels by byte dot products
//   BlurBlocks                    the wide column pass by blocks, one vpdpbusd per group
//   Avx512VbmiKernels             the AVX-512 set with these; the rows go into blocks as on AVX2
//
// Covered by FastKernelsTest.cpp (the lookups on every form of plan, the dot row pass and the
// blocks at every wide radius) and FrameSharpenerTest.cpp, as every set.
#include "FastKernels.h"
#include "KernelVariants.h"
#include "VectorAvx512.h"
#include "VectorLoops.h"

#include <immintrin.h>

#include <cstddef>

namespace SharpenEngine {

namespace {

constexpr int32_t kStep = Avx512::kBytes;
inline __m512i Load(const uint8_t* p) { return Avx512::Load(p); }
inline void Store(uint8_t* p, __m512i v) { Avx512::Store(p, v); }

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

// The row pass of wide kernels by byte dot products. For a group of four pixels k and 16 outputs
// j, a byte permute gathers byte j + 3k of a 32-byte window into dword j, and vpdpbusd adds the
// four products with the group's taps to the 32-bit sums: four sums of 16 outputs a step. A step
// lives in seven vector registers (the sums, the two permutes and a window), so that 32-bit x86
// runs the loop as x86-64 does, and it needs no mirrored pairs, groups of 16-bit sums or inner
// pairs, which is why the wide kernels take it wherever it fits their taps.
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
// three of them in memory, where every group then reads and writes them. Emits no instruction.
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
                             _mm512_cvtepi32_epi8(DivideWide<Avx512>(sum[q], scale)));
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
                             _mm512_cvtepi32_epi8(DivideWide<Avx512>(sum[q], scale)));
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
    WithLookupSink(combine, source, out, [&](const auto& sink) { BlurSteps<Avx512>(RowList{rows}, plan, length, sink); });
}

}  // namespace

const KernelSet& Avx512VbmiKernels() {
    static const KernelSet kernels = [] {
        KernelSet set = Avx512Kernels();
        set.blurRow = BlurRow;
        set.combine = Combine;
        set.blurCombine = BlurCombine;
        // The rows go into their blocks as on AVX2, which every processor with these has.
        set.toBlock = Avx2Kernels().toBlock;
        set.blurBlocks = BlurBlocks;
        set.blocksFromHalf = 1;
        return set;
    }();
    return kernels;
}

}  // namespace SharpenEngine
