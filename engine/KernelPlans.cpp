// The plans that the loops of every instruction set share, made when the settings change.
//
//   PlanBlur (PlanWideGroups, PlanDotGroups, PlanBlockPhases)   a radius's kernel for the loops
//   PlanBlockTaps                                               an output row's blocks
//   PlanCombine (PlanTies, PlanLookups)                         an amount and threshold
//
// Covered by FastKernelsTest.cpp (BlurPlan.*, CombinePlan.*, and every loop on these plans).
#include "FastKernels.h"

#include <algorithm>
#include <cfenv>
#include <iterator>
#include <numeric>
#include <vector>

namespace SharpenEngine {

namespace {

// A group of two pairs costs what the 32-bit path costs for them, so only groups of three or more
// pairs are worth their widening.
void PlanWideGroups(BlurPlan& plan) {
    constexpr int32_t kSmallestGroup = 3;
    plan.wideGroupCount = 0;
    int32_t k = 0;
    for (;;) {
        int32_t end = k;
        uint32_t taps = 0;
        while (end < plan.half && plan.taps[end] <= 64 && taps + 2u * plan.taps[end] <= kWideGroupTaps) {
            taps += 2u * plan.taps[end++];
        }
        if (end - k < kSmallestGroup) return;
        plan.wideGroupEnd[plan.wideGroupCount++] = static_cast<uint8_t>(end);
        k = end;
    }
}

// Groups of four pixels from pixel 0 on, the last one ending at the last pixel (the pixels it
// shares with the one before get zero taps there); then, while a tap is left over 127, the same
// groups again with what is left.
void PlanDotGroups(BlurPlan& plan) {
    plan.dotGroupCount = 0;
    const int32_t taps = 2 * plan.half + 1;
    if (plan.narrow || taps < 8) return;
    uint32_t left[kMaxKernelTaps];
    std::copy(plan.taps, plan.taps + taps, left);
    DotGroup groups[kMaxDotGroups];
    int32_t count = 0;
    bool more = true;
    while (more) {
        more = false;
        for (int32_t covered = 0; covered < taps; covered += 4) {
            const int32_t first = std::min(covered, taps - 4);
            DotGroup group{first, 0};
            for (int32_t k = 0; k < 4; ++k) {
                if (first + k < covered) continue;
                const uint32_t tap = std::min<uint32_t>(left[first + k], 127);
                left[first + k] -= tap;
                more = more || left[first + k] > 0;
                group.taps |= tap << (8 * k);
            }
            if (group.taps == 0) continue;
            // Where the loop's windows stay inside the row (see DotGroup).
            if (count == kMaxDotGroups || (count == 0 ? first > taps - 7 : first < 3)) return;
            groups[count++] = group;
        }
    }
    std::copy(groups, groups + count, plan.dotGroups);
    plan.dotGroupCount = count;
}

// The groups of blocks first, first + 1, ... whose rows have the taps in lanes (four a block,
// consumed): each block once with up to 127 of each of its taps, again while any is left.
template <class Emit>
void BlockGroups(uint32_t* lanes, int32_t blocks, Emit emit) {
    for (int32_t b = 0; b < blocks; ++b, lanes += kBlockRows) {
        for (;;) {
            uint32_t taps = 0;
            for (int32_t r = 0; r < kBlockRows; ++r) {
                const uint32_t tap = std::min<uint32_t>(lanes[r], 127);
                lanes[r] -= tap;
                taps |= tap << (8 * r);
            }
            if (taps == 0) break;
            emit(b, taps);
        }
    }
}

constexpr int32_t kMostBlockLanes = kBlockRows * BlockSpan(kMaxKernelTaps / 2);

// For each row y of a frame whose window lies inside it, with the window's first row y - N in
// lane `phase` of its block.
void PlanBlockPhases(BlurPlan& plan) {
    const int32_t taps = 2 * plan.half + 1;
    for (int32_t phase = 0; phase < kBlockRows; ++phase) {
        uint32_t lanes[kMostBlockLanes] = {};
        std::copy(plan.taps, plan.taps + taps, lanes + phase);
        BlockPhase& groups = plan.blockPhases[phase];
        groups.count = 0;
        BlockGroups(lanes, (phase + taps - 1) / kBlockRows + 1, [&](int32_t block, uint32_t word) {
            groups.block[groups.count] = static_cast<uint8_t>(block);
            groups.taps[groups.count++] = word;
        });
    }
}

int32_t Clamp(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The plans follow the reference's arithmetic in doubles, which rounds to nearest; a host may
// have set the calling thread to round otherwise. Its mode is put back afterwards.
class RoundingToNearest {
public:
    RoundingToNearest() : mode_(std::fegetround()) {
        if (mode_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
    }
    ~RoundingToNearest() {
        if (mode_ != FE_TONEAREST) std::fesetround(mode_);
    }
    RoundingToNearest(const RoundingToNearest&) = delete;
    RoundingToNearest& operator=(const RoundingToNearest&) = delete;

private:
    int mode_;
};

}  // namespace

void PlanBlur(int32_t radius, BlurPlan& plan) {
    const RoundingToNearest rounding;
    double work[kMaxKernelTaps];
    const double sigma = BlurSigma(radius);
    plan.radius = radius;
    plan.half = KernelHalfWidth(sigma);
    plan.sum = BuildBlurKernel(plan.taps, sigma, work);
    uint32_t largestTap = 0;
    for (int32_t i = 0; i <= 2 * plan.half; ++i) {
        if (plan.taps[i] > largestTap) largestTap = plan.taps[i];
    }
    const uint32_t largest = 255 * plan.sum;
    plan.narrowDivider = FindNarrowDivider(plan.sum, largest);
    plan.wideDivider = FindWideDivider(plan.sum, largest);
    // The kernels are built with outer taps of 1, which the narrow loops rely on (as they are for
    // every radius whose sums fit 16 bits).
    plan.narrow = plan.narrowDivider.valid && largestTap * 510 <= 32767 && plan.taps[0] == 1;
    PlanWideGroups(plan);
    PlanDotGroups(plan);
    PlanBlockPhases(plan);
}

int32_t PlanBlockTaps(const BlurPlan& plan, int32_t y, int32_t height, const uint8_t* ring,
                      std::size_t blockBytes, int32_t ringBlocks, BlockTaps (&groups)[kMaxBlockGroups]) {
    const int32_t half = plan.half;
    const int32_t top = std::max(y - half, 0);
    const int32_t bottom = std::min(y + half, height - 1);
    const int32_t firstBlock = top / kBlockRows;
    const auto blockAt = [&](int32_t b) {
        return ring + static_cast<std::size_t>((firstBlock + b) % ringBlocks) * blockBytes;
    };
    if (top == y - half && bottom == y + half) {
        const BlockPhase& phase = plan.blockPhases[top % kBlockRows];
        for (int32_t g = 0; g < phase.count; ++g) groups[g] = BlockTaps{blockAt(phase.block[g]), phase.taps[g]};
        return phase.count;
    }
    uint32_t lanes[kMostBlockLanes] = {};
    for (int32_t m = 0; m <= 2 * half; ++m) {
        const int32_t row = std::min(std::max(y - half + m, top), bottom);
        lanes[row - kBlockRows * firstBlock] += plan.taps[m];
    }
    int32_t count = 0;
    BlockGroups(lanes, bottom / kBlockRows - firstBlock + 1,
                [&](int32_t block, uint32_t taps) { groups[count++] = BlockTaps{blockAt(block), taps}; });
    return count;
}

namespace {

// The limit each difference needs (see CombinePlan), from the table; false when a mismatch is not
// a tie rounded down for 1 <= v <= a limit, or when the limits do not fit the plan's lookup.
bool PlanTies(CombinePlan& plan) {
    int32_t limit[511] = {};
    int32_t largest[511];
    std::fill(std::begin(largest), std::end(largest), -32768);
    for (int32_t original = 0; original < 256; ++original) {
        for (int32_t b = 0; b < 256; ++b) {
            const int32_t v = CombineValue(original, b, plan);
            largest[original - b + 255] = std::max(largest[original - b + 255], v);
            const int32_t wanted = plan.table[original * 256 + b];
            if (Clamp(v) == wanted) continue;
            if (Clamp(v - 1) != wanted) return false;
            int32_t& highest = limit[original - b + 255];
            highest = std::max(highest, v);
        }
    }
    int32_t first = 511;
    int32_t step = 0;
    int32_t count = 0;
    for (int32_t i = 0; i < 511; ++i) {
        if (limit[i] == 0) continue;
        if (first == 511) first = i;
        step = std::gcd(step, i - first);
        ++count;
    }
    if (count == 0) return true;
    if (count > kCombineTies) return false;
    if (step == 0) step = 1;
    int32_t shift = 0;
    while ((step >> shift) % 2 == 0) ++shift;
    uint32_t odd = static_cast<uint32_t>(step) >> shift;
    uint32_t inverse = odd;
    for (int32_t k = 0; k < 5; ++k) inverse *= 2 - odd * inverse;
    plan.tieBase = static_cast<int16_t>(first - 255);
    plan.tieStep = static_cast<int16_t>(step);
    plan.tieShift = static_cast<int16_t>(shift);
    plan.tieInverse = static_cast<uint16_t>(inverse);
    std::fill(std::begin(plan.tieLimits), std::end(plan.tieLimits), uint8_t{0});
    int32_t n = 0;
    bool every = true;
    for (int32_t i = first; i < 511; i += step) {
        if (limit[i] == 0) continue;
        every = every && limit[i] >= largest[i];
        const int32_t slot = (i - first) / step;
        if (slot >= kCombineTieSlots || limit[i] > 255) return false;
        plan.tieLimits[slot] = static_cast<uint8_t>(limit[i]);
        plan.tieDifferences[n] = static_cast<int16_t>(i - 255);
        plan.tieLimitOf[n++] = static_cast<uint8_t>(limit[i]);
    }
    plan.tieCount = static_cast<int16_t>(count);
    plan.tieEveryValue = every;
    plan.tieNibbles = true;
    plan.tieSecondRow = false;
    plan.tieSide = static_cast<int16_t>(plan.tieBase > 0 ? 1 : -1);
    // The row of |d| is bits tieRowShift to tieRowShift + 3: the shift that gives each corrected
    // difference a row of its own if one does, so that one lookup finds them all.
    int32_t rowShift = -1;
    for (int32_t pass = 1; pass <= 2 && rowShift < 0; ++pass) {
        for (int32_t bits = 4; bits >= 0 && rowShift < 0; --bits) {
            int32_t perRow[16] = {};
            bool fits = true;
            for (int32_t t = 0; t < count; ++t) {
                const int32_t d = plan.tieDifferences[t];
                fits = fits && ++perRow[((d < 0 ? -d : d) >> bits) & 15] <= pass;
            }
            if (fits) rowShift = bits;
        }
    }
    plan.tieRowShift = static_cast<int16_t>(rowShift < 0 ? 4 : rowShift);
    for (int32_t k = 0; k < 2; ++k) {
        for (int32_t h = 0; h < 16; ++h) {
            // A |d| of another row, which no |d| of this row equals.
            plan.tieRows[k][h] = static_cast<uint8_t>(((h + 1) & 15) << plan.tieRowShift);
            plan.tieRowLimits[k][h] = 0;
        }
    }
    for (int32_t t = 0; t < count; ++t) {
        const int32_t d = plan.tieDifferences[t];
        const int32_t magnitude = d < 0 ? -d : d;
        const int32_t h = (magnitude >> plan.tieRowShift) & 15;
        const int32_t k = plan.tieRowLimits[0][h] != 0 ? 1 : 0;
        if ((d > 0) != (plan.tieSide > 0) || plan.tieLimitOf[t] >= 255 || plan.tieRowLimits[k][h] != 0) {
            plan.tieNibbles = false;
            break;
        }
        plan.tieRows[k][h] = static_cast<uint8_t>(magnitude);
        plan.tieRowLimits[k][h] = static_cast<uint8_t>(plan.tieLimitOf[t] + 1);
        plan.tieSecondRow = plan.tieSecondRow || k == 1;
    }
    for (int32_t original = 0; original < 256; ++original) {
        for (int32_t b = 0; b < 256; ++b) {
            if (CombineByFormula(original, b, plan) != plan.table[original * 256 + b]) {
                plan.tieCount = 0;
                plan.tieNibbles = false;
                plan.tieEveryValue = false;
                return false;
            }
        }
    }
    return true;
}

// The byte lookups of CombinePlan from the formula; false unless they give the table's byte on
// every pair.
bool PlanLookups(CombinePlan& plan) {
    plan.raise[0] = plan.lower[0] = plan.tieBelow[0] = 0;
    for (int32_t m = 1; m < 256; ++m) {
        const int32_t up = FormulaChange(m, plan);
        const int32_t down = -FormulaChange(-m, plan);
        if (up < 0 || down < 0) return false;
        // Saturated whatever the source: 255, and no tie to correct.
        const bool raised = m + up >= 256;
        const bool lowered = m + down >= 256;
        plan.raise[m] = static_cast<uint8_t>(raised ? 255 : up);
        plan.lower[m] = static_cast<uint8_t>(lowered ? 255 : down);
        // v = source + up <= limit, or source - down <= limit, on the tie side.
        const int32_t limit = TieLimit(plan.tieSide > 0 ? m : -m, plan);
        const int32_t below = limit == 0 ? 0 : plan.tieSide > 0 ? limit - up + 1 : limit + down + 1;
        plan.tieBelow[m] = static_cast<uint8_t>((plan.tieSide > 0 ? raised : lowered) ? 0 : Clamp(below));
    }
    // The window of one side: from the last m of the zero entries (at most 128), if every entry
    // after the window's 128 is its last one; -1 if not.
    const auto windowFrom = [&](const uint8_t* entries, bool tieSide) {
        const auto tie = [&](int32_t m) { return tieSide ? plan.tieBelow[m] : 0; };
        int32_t from = 0;
        while (from < 128 && entries[from + 1] == 0 && tie(from + 1) == 0) ++from;
        const int32_t last = from + 127;
        for (int32_t m = last + 1; m < 256; ++m) {
            if (entries[m] != entries[last] || tie(m) != tie(last)) return -1;
        }
        return from;
    };
    const int32_t raiseFrom = windowFrom(plan.raise, plan.tieSide > 0);
    const int32_t lowerFrom = windowFrom(plan.lower, plan.tieSide < 0);
    plan.lookupShape = raiseFrom >= 0 && lowerFrom >= 0 ? kWindowLookup : kFullLookup;
    plan.raiseFrom = static_cast<uint8_t>(std::max(raiseFrom, 0));
    plan.lowerFrom = static_cast<uint8_t>(std::max(lowerFrom, 0));
    // The loops' arithmetic, through the window where they take it.
    const auto entry = [&](const uint8_t* entries, int32_t from, int32_t m) {
        return plan.lookupShape == kWindowLookup ? entries[from + std::min(std::max(m - from, 0), 127)] : entries[m];
    };
    for (int32_t original = 0; original < 256; ++original) {
        for (int32_t b = 0; b < 256; ++b) {
            const int32_t up = original > b ? original - b : 0;
            const int32_t down = b > original ? b - original : 0;
            const int32_t below = plan.tieSide > 0 ? entry(plan.tieBelow, plan.raiseFrom, up)
                                                   : entry(plan.tieBelow, plan.lowerFrom, down);
            const int32_t s = original < below ? std::max(original - 1, 0) : original;
            const int32_t v = std::max(std::min(s + entry(plan.raise, plan.raiseFrom, up), 255) -
                                           entry(plan.lower, plan.lowerFrom, down),
                                       0);
            if (v != plan.table[original * 256 + b]) return false;
        }
    }
    return true;
}

}  // namespace

void PlanCombine(int32_t amount, int32_t threshold, CombinePlan& plan) {
    const RoundingToNearest rounding;
    // Each table row comes from the reference combine itself, so ties round exactly as it rounds them.
    // One line of whole pixels (the reference combines pixels) that holds all 256 blurred values.
    constexpr int32_t kLinePixels = (256 + 2) / 3;
    constexpr int32_t kLineBytes = 3 * kLinePixels;
    uint8_t source[kLineBytes];
    uint8_t blurred[kLineBytes];
    for (int32_t original = 0; original < 256; ++original) {
        for (int32_t b = 0; b < kLineBytes; ++b) {
            source[b] = static_cast<uint8_t>(original);
            blurred[b] = static_cast<uint8_t>(b & 0xFF);
        }
        CombineUnsharpLine(source, kLinePixels, blurred, amount, threshold);
        for (int32_t b = 0; b < 256; ++b) plan.table[original * 256 + b] = blurred[b];
    }
    plan.amount = amount;
    plan.threshold = threshold;
    plan.whole = static_cast<int16_t>(amount / 100);
    plan.part = static_cast<int16_t>(amount % 100);
    plan.smallestChange = static_cast<int16_t>(amount == 0 ? 32767 : 100 * threshold / amount);
    plan.byTwentyFive = FindNarrowDivider(25, (99 * 255 + kCombineBias) / 4);
    plan.quarterShift = -1;
    plan.pairSourceTap = 0;
    plan.pairBlurredTap = 0;
    for (int16_t k = 0; k <= 2; ++k) {
        const int32_t denominator = 1 << k;
        if (plan.part * denominator % 100 == 0) {
            plan.quarterShift = k;
            plan.quarterNumerator = static_cast<int16_t>(plan.part * denominator / 100);
            plan.pairSourceTap = static_cast<int8_t>(denominator * (1 + plan.whole) + plan.quarterNumerator);
            plan.pairBlurredTap = static_cast<int8_t>(-(denominator * plan.whole + plan.quarterNumerator));
            break;
        }
    }
    plan.tieCount = 0;
    plan.tieNibbles = false;
    plan.tieEveryValue = false;
    plan.formula = plan.byTwentyFive.valid && PlanTies(plan);
    plan.lookup = plan.formula && PlanLookups(plan);
}

}  // namespace SharpenEngine
