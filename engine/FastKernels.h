// The inner loops of the fast path, one set per instruction set, and the plan they share.
//
// A blur step reads 2N + 1 byte rows (for the row pass: one source row, or a padded copy of its
// edge, at byte offsets 3m; for the column pass: the row-blurred rows above and below) and writes
// their weighted sum divided by the kernel sum, truncated, exactly as ConvolveLine and
// StoreBlurredLine compute it per channel.
//
//   BlurPlan, CombinePlan        the plans (KernelPlans.cpp)
//   KernelSet                    one instruction set's loops, by name, the scalar ones by default
//   BlurSpan, CombineSpan, ...   the scalar arithmetic, every vector loop's tail
//
// Covered by FastKernelsTest.cpp: the plans, and every set's loops against the scalar arithmetic.
#pragma once

#include "ExactDivision.h"
#include "InstructionSetTable.h"
#include "SharpenEngine.h"

#include <cstddef>
#include <cstdint>

namespace SharpenEngine {

// 255 times the taps of a group of pairs summed in 16-bit lanes must fit 16 bits.
constexpr uint32_t kWideGroupTaps = 0xFFFF / 255;  // 257

// A wide kernel's row pass by byte dot products: the taps of the four pixels first .. first + 3,
// in the bytes of taps (the first pixel's lowest), each a signed byte. A tap over 127 leaves the
// rest to a group after the first set that covers every pixel.
struct DotGroup {
    int32_t first = 0;
    uint32_t taps = 0;
};
constexpr int32_t kMaxDotGroups = 24;

// The column pass of wide kernels in its dot form reads the row-blurred rows four to a block:
// row 4 b + r's byte 64 s + 16 q + j is byte r of dword j of the 64 bytes at 256 s + 64 q of
// block b, so that one 64-byte load holds four rows of 16 bytes and one vpdpbusd adds their four
// products. An output row's taps are groups of whole blocks, each with the four taps of its rows
// (the first row's in the lowest byte, each a signed byte, 0 for rows outside its window).
constexpr int32_t kBlockRows = 4;
constexpr int32_t kBlockStepBytes = 64;  // of a row, in 256 bytes of a block
struct BlockTaps {
    const uint8_t* block;
    uint32_t taps;
};
// The blocks that rows y - N to y + N can fall in, and so the ring of blocks a tile needs.
constexpr int32_t BlockSpan(int32_t half) { return (2 * half + kBlockRows - 1) / kBlockRows + 1; }
// The largest kernel sum of any radius (that of radius 98).
constexpr uint32_t kLargestKernelSum = 2450;
// A block takes one group per 127 of its largest tap, rounded up: at most one group per block and
// one more per 127 of the kernel's sum.
constexpr int32_t kMaxBlockGroups =
    BlockSpan((kMaxKernelTaps - 1) / 2) + static_cast<int32_t>(kLargestKernelSum / 127) + 1;
// The groups of an output row whose window lies inside the frame, by the lane of its first row:
// each group's block counted from that row's.
struct BlockPhase {
    int32_t count = 0;
    uint8_t block[kMaxBlockGroups] = {};
    uint32_t taps[kMaxBlockGroups] = {};
};

struct BlurPlan {
    int32_t radius = 0;
    int32_t half = 0;                   // N
    uint32_t sum = 0;                   // K
    uint16_t taps[kMaxKernelTaps] = {};
    // 16-bit lanes hold every partial sum when 255 K fits and every tap is at most 64, so that
    // the products of two rows, t a + t' b, fit a signed 16-bit lane; narrow kernels also have
    // outer taps of 1.
    bool narrow = false;
    NarrowDivider narrowDivider;
    WideDivider wideDivider;
    // Wide kernels: the outer pairs, whose taps are small, in groups summed in 16-bit lanes
    // (pairs [wideGroupEnd[g - 1], wideGroupEnd[g]) with at most kWideGroupTaps taps, each tap at most 64
    // so that a maddubs cannot saturate), each group then added to the 32-bit sums; the inner
    // pairs from wideGroupEnd[wideGroupCount - 1] on and the centre in 32-bit lanes, two taps per madd.
    int32_t wideGroupCount = 0;
    uint8_t wideGroupEnd[kMaxKernelTaps / 2] = {};
    // Wide kernels' row pass on processors with byte permutes and byte dot products. The loop
    // reads the first group's pixels from the start of a window and every other group's up to
    // its end, so the first group starts at most 7 pixels before the last one and the others
    // from pixel 3 on; none when the taps do not fit that.
    int32_t dotGroupCount = 0;
    DotGroup dotGroups[kMaxDotGroups] = {};
    BlockPhase blockPhases[kBlockRows];
};

// Builds the kernel with BuildBlurKernel and chooses the lane width and dividers.
void PlanBlur(int32_t radius, BlurPlan& plan);

// The combine for one amount A = 100 a + c and threshold T. With d = source - blurred, the
// reference's double arithmetic gives, for nearly every setting,
//   v = source + a d - sign(d) T + floor((c d + 50) / 100)  when |d| A > 100 T,
//   v = source                                               otherwise,
// clamped to 0..255, which fits 16-bit lanes (the floor as (c d + 50 + 25600) / 4 / 25 - 256).
// The exceptions are ties, where c d / 100 ends in exactly one half: the double product d A / 100
// may then fall an ulp below the half, and whether that ulp survives the later additions depends
// on the binade of the sums. Over all settings such a tie only ever rounds down, and does so
// exactly for 1 <= v <= a limit that depends on d alone; at most a dozen differences of one sign
// need it. So the plan keeps, per setting, those limits in a lookup of 32 entries indexed by
// (d - tieBase) / tieStep for the differences that are a multiple of tieStep above tieBase, 0 for
// every other difference: v becomes v - 1 when v <= limit. The table holds the reference's own
// bytes (entry source * 256 + blurred); the plan checks its formula against it for every one of
// the 65536 pairs and falls back to the table if they ever disagree.
constexpr int32_t kCombineTies = 16;
constexpr int32_t kCombineTieSlots = 32;

// Whether the byte lookups of CombinePlan need all 256 entries or a window of 128.
enum LookupShape : uint8_t { kFullLookup, kWindowLookup };

struct CombinePlan {
    int32_t amount = -1;
    int32_t threshold = -1;
    bool formula = false;
    int16_t whole = 0;           // a
    int16_t part = 0;            // c
    int16_t smallestChange = 0;  // |d| must exceed this: floor(100 T / A), or 32767 for A = 0
    NarrowDivider byTwentyFive;
    // When c / 100 = p / 2^k (c = 0, 25, 50 or 75), floor((c d + 50) / 100) is
    // (p d + 2^k / 2) >> k with an arithmetic shift; quarterShift is k then, and -1 otherwise.
    int16_t quarterShift = -1;
    int16_t quarterNumerator = 0;  // p
    // With such a shift, no threshold and no ties, v is one multiply-add of the byte pair
    // (blurred, source) and a rounding shift:
    //   v = source + a d + floor((p d + 2^k / 2) / 2^k)
    //     = floor((pairSourceTap source + pairBlurredTap blurred + 2^k / 2) / 2^k),
    // pairSourceTap = 2^k (1 + a) + p <= 27 and pairBlurredTap = -(2^k a + p), so that both fit
    // a signed byte and the sum a signed 16-bit lane (below 27 x 255 in magnitude).
    int8_t pairSourceTap = 0;
    int8_t pairBlurredTap = 0;
    // Ties rounded down: tieCount differences, none when 0. tieStep = 2^tieShift times an odd
    // number whose inverse modulo 2^16 is tieInverse, so that a vector finds the lookup index
    // as (d - tieBase) * tieInverse rotated right by tieShift (larger than 31 for every
    // difference that is not a multiple of tieStep above tieBase).
    int16_t tieCount = 0;
    int16_t tieBase = 0;
    int16_t tieStep = 1;
    int16_t tieShift = 0;
    uint16_t tieInverse = 1;
    int16_t tieDifferences[kCombineTies] = {};  // the corrected differences and their limits,
    uint8_t tieLimitOf[kCombineTies] = {};      // for loops without a byte shuffle
    uint8_t tieLimits[kCombineTieSlots] = {};
    // The same in bytes, for loops with a byte shuffle: the corrected differences all have the
    // sign tieSide, and |d| in row h = (|d| >> tieRowShift) & 15 (a shift of 0 to 4) is corrected
    // when tieRows[k][h] == |d| for layer k = 0 or 1 (1 only if tieSecondRow), with limit + 1 in
    // tieRowLimits[k][h]. Only when every row
    // holds at most two corrected differences and every limit is below 255 (the clamped byte
    // then tells v <= limit).
    bool tieNibbles = false;
    bool tieSecondRow = false;
    int16_t tieSide = 1;
    int16_t tieRowShift = 4;
    uint8_t tieRows[2][16] = {};
    uint8_t tieRowLimits[2][16] = {};
    // Every limit is at least the largest v of its difference, so a corrected difference always
    // takes v - 1 (v <= 0 stays 0 after the clamp): the loops then skip the limit.
    bool tieEveryValue = false;
    // The same combine as byte lookups, for loops with a permute of 256 byte entries: with
    // up = max(d, 0), down = max(-d, 0) and m the one of them on the side tieSide,
    //   v = s + raise[up] - lower[down], saturated at 0 and 255 after each step, where
    //   s = source - 1 (0 stays 0) where source < tieBelow[m], and source elsewhere.
    // raise and lower are the formula's |v - source| on each side (255 at most, which the
    // saturation makes enough); a source below tieBelow[m] has v <= limit, so its tie rounds down
    // (the tie side's source is at least 1, and a source minus one saturates as v - 1 does).
    // Entry 0 of each is 0. Made from the formula; `lookup` says they give the table's byte on
    // every pair. Where the sum saturates whatever the source (d + raise[d] >= 256: the source is
    // at least d; likewise below) the entry is 255 and no tie is corrected, so that for nearly
    // every setting each side's entries are 0 up to some m <= 128 and then constant from 127
    // entries on (lookupShape kWindowLookup): entry m is entry from + min(max(m - from, 0), 127)
    // with from = raiseFrom or lowerFrom (the tie entries with their side's), 128 entries that one
    // permute reads.
    bool lookup = false;
    uint8_t lookupShape = kFullLookup;
    uint8_t raiseFrom = 0;
    uint8_t lowerFrom = 0;
    uint8_t raise[256] = {};
    uint8_t lower[256] = {};
    uint8_t tieBelow[256] = {};
    uint8_t* table = nullptr;  // kCombineTableSize bytes, owned by the caller
};

constexpr int32_t kCombineTableSize = 256 * 256;
constexpr int32_t kCombineBias = 25600 + 50;  // makes c d + 50 non-negative: 100 x 256 more

// Fills plan.table from CombineUnsharpLine, finds the ties the formula must round down and decides
// whether the formula may be used.
void PlanCombine(int32_t amount, int32_t threshold, CombinePlan& plan);

// The column taps of output row y of a frame `height` rows high, as groups of the blocks of a ring
// of ringBlocks blocks of blockBytes bytes from ring (block b at b % ringBlocks): the rows beyond
// the frame's edges are its first or last row, so their taps add to that row's. Returns how many.
int32_t PlanBlockTaps(const BlurPlan& plan, int32_t y, int32_t height, const uint8_t* ring,
                      std::size_t blockBytes, int32_t ringBlocks, BlockTaps (&groups)[kMaxBlockGroups]);

// The scalar loops (FastKernelsScalar.cpp), which run on any processor: the defaults of a
// KernelSet, so that a set names only the loops it has of its own.
void BlurScalar(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t length);
void BlurRowScalar(const uint8_t* row, const BlurPlan& plan, uint8_t* out, int32_t length);
void CombineScalar(const uint8_t* source, const uint8_t* blurred, uint8_t* out, int32_t length,
                   const CombinePlan& plan);
void BlurCombineScalar(const uint8_t* const* rows, const BlurPlan& plan, const uint8_t* source,
                       uint8_t* blurred, uint8_t* out, int32_t length, const CombinePlan& combine);

// The loops of one instruction set, each member set by name in the set's own file.
struct KernelSet {
    // out[i] = sum over m of taps[m] * rows[m][i], divided by K, for i in [0, length).
    void (*blur)(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t length) = BlurScalar;
    // The same with rows[m] = row + 3 m: one row blurred along itself (out[i] from row[i] to
    // row[i + 6N]).
    void (*blurRow)(const uint8_t* row, const BlurPlan& plan, uint8_t* out, int32_t length) = BlurRowScalar;
    // out[i] = the combine of source[i] and blurred[i], for i in [0, length).
    void (*combine)(const uint8_t* source, const uint8_t* blurred, uint8_t* out, int32_t length,
                    const CombinePlan& plan) = CombineScalar;
    // blur, then combine its result with source; `blurred` (length bytes) is scratch whose content
    // afterwards is unspecified.
    void (*blurCombine)(const uint8_t* const* rows, const BlurPlan& plan, const uint8_t* source,
                        uint8_t* blurred, uint8_t* out, int32_t length,
                        const CombinePlan& combine) = BlurCombineScalar;
    // The dot form of the column pass, on the sets that have it (null elsewhere): toBlock writes
    // the length bytes of rows[r] into byte lane r of block, for r = 0 to 3 (each row readable up
    // to length rounded up to 32 bytes); blurBlocks writes out[i], the sum of the groups' taps
    // times their rows' bytes divided by K, for i below length rounded up to a whole
    // kBlockStepBytes (out and every block hold that many).
    void (*toBlock)(const uint8_t* const* rows, uint8_t* block, int32_t length) = nullptr;
    void (*blurBlocks)(const BlockTaps* groups, int32_t count, const BlurPlan& plan, uint8_t* out,
                       int32_t length) = nullptr;
    // The frame's column pass goes by blocks for wide kernels of at least this half width, where
    // the dot form is the faster one; 0: never.
    int32_t blocksFromHalf = 0;
};

// Whether a frame's column pass for this kernel goes by blocks with these loops.
inline bool TakesBlocks(const KernelSet& kernels, const BlurPlan& plan) {
    return !plan.narrow && kernels.blocksFromHalf > 0 && plan.half >= kernels.blocksFromHalf;
}

// Each row's kernel set (InstructionSetTable.h), and scalar's, which has no row.
#define QTZ_DECLARE_KERNELS(set, name, kernels, test) const KernelSet& kernels();
QTZ_X86_INSTRUCTION_SETS(QTZ_DECLARE_KERNELS)
#undef QTZ_DECLARE_KERNELS
const KernelSet& ScalarKernels();

// The scalar arithmetic, which every vector loop also uses for its tail. Internal linkage: each
// instruction-set file gets its own copy, compiled with its own flags.
namespace {

inline void BlurSpan(const uint8_t* const* rows, const BlurPlan& plan, uint8_t* out, int32_t begin,
                     int32_t end) {
    const int32_t half = plan.half;
    const uint8_t* centre = rows[half];
    for (int32_t i = begin; i < end; ++i) {
        uint32_t sum = uint32_t{plan.taps[half]} * centre[i];
        for (int32_t k = 0; k < half; ++k) {
            sum += uint32_t{plan.taps[k]} * (uint32_t{rows[k][i]} + rows[2 * half - k][i]);
        }
        out[i] = static_cast<uint8_t>(plan.narrow ? Divide(sum, plan.narrowDivider)
                                                  : Divide(sum, plan.wideDivider));
    }
}

// The tie limit of difference d: 0 unless d is one of the plan's corrected differences.
inline int32_t TieLimit(int32_t d, const CombinePlan& plan) {
    if (plan.tieCount == 0) return 0;
    const int32_t above = d - plan.tieBase;
    if (above < 0 || above % plan.tieStep != 0 || above / plan.tieStep >= kCombineTieSlots) return 0;
    return plan.tieLimits[above / plan.tieStep];
}

// What the formula adds to the source for difference d, before the tie correction and the clamp.
inline int32_t FormulaChange(int32_t d, const CombinePlan& plan) {
    const int32_t magnitude = d < 0 ? -d : d;
    if (magnitude <= plan.smallestChange) return 0;
    const uint32_t biased = static_cast<uint32_t>(plan.part * d + kCombineBias);
    const int32_t fraction = static_cast<int32_t>(Divide(biased >> 2, plan.byTwentyFive)) - 256;
    return plan.whole * d - (d > 0 ? plan.threshold : -plan.threshold) + fraction;
}

// v before the clamp, with the tie correction.
inline int32_t CombineValue(int32_t original, int32_t blurred, const CombinePlan& plan) {
    const int32_t d = original - blurred;
    const int32_t result = original + FormulaChange(d, plan);
    return result <= TieLimit(d, plan) ? result - 1 : result;
}

inline uint8_t CombineByFormula(int32_t original, int32_t blurred, const CombinePlan& plan) {
    const int32_t result = CombineValue(original, blurred, plan);
    return static_cast<uint8_t>(result < 0 ? 0 : result > 255 ? 255 : result);
}

inline void CombineSpan(const uint8_t* source, const uint8_t* blurred, uint8_t* out, int32_t begin,
                        int32_t end, const CombinePlan& plan) {
    if (plan.formula) {
        for (int32_t i = begin; i < end; ++i) out[i] = CombineByFormula(source[i], blurred[i], plan);
    } else {
        for (int32_t i = begin; i < end; ++i) out[i] = plan.table[(uint32_t{source[i]} << 8) | blurred[i]];
    }
}

// blurRow and blurCombine made of a set's own blur and combine.
template <void (*Blur)(const uint8_t* const*, const BlurPlan&, uint8_t*, int32_t)>
void BlurRowByRows(const uint8_t* row, const BlurPlan& plan, uint8_t* out, int32_t length) {
    const uint8_t* rows[kMaxKernelTaps];
    for (int32_t m = 0; m <= 2 * plan.half; ++m) rows[m] = row + 3 * m;
    Blur(rows, plan, out, length);
}

template <void (*Blur)(const uint8_t* const*, const BlurPlan&, uint8_t*, int32_t),
          void (*Combine)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, const CombinePlan&)>
void BlurThenCombine(const uint8_t* const* rows, const BlurPlan& plan, const uint8_t* source,
                     uint8_t* blurred, uint8_t* out, int32_t length, const CombinePlan& combine) {
    Blur(rows, plan, blurred, length);
    Combine(source, blurred, out, length, combine);
}

}  // namespace

}  // namespace SharpenEngine
