// The fast path's building blocks on their own: the dividers over every accumulator value of every
// kernel, the blur and combine loops of each instruction set against the reference arithmetic.
#include "FastKernels.h"
#include "FrameSharpener.h"
#include "InstructionSets.h"
#include "SharpenEngine.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cfenv>
#include <iterator>
#include <random>
#include <vector>

using namespace SharpenEngine;

namespace {

const KernelSet& KernelsFor(InstructionSet set) { return InstructionSetEntryOf(set).kernels(); }

TEST(BlurPlan, TapsAreTheReferenceKernel) {
    for (int32_t radius = kMinRadius; radius <= kMaxRadius; ++radius) {
        BlurPlan plan;
        PlanBlur(radius, plan);
        uint16_t taps[kMaxKernelTaps];
        double work[kMaxKernelTaps];
        const double sigma = BlurSigma(radius);
        EXPECT_EQ(plan.sum, BuildBlurKernel(taps, sigma, work)) << "radius " << radius;
        ASSERT_EQ(plan.half, KernelHalfWidth(sigma)) << "radius " << radius;
        for (int32_t i = 0; i <= 2 * plan.half; ++i) EXPECT_EQ(plan.taps[i], taps[i]) << "radius " << radius;
    }
}

// The dot-product row pass takes every wide kernel, with each pixel's tap whole across its groups,
// every byte a signed tap, and the groups where the loop's windows stay inside the row.
TEST(BlurPlan, DotGroupsHoldEveryWideKernel) {
    for (int32_t radius = kMinRadius; radius <= kMaxRadius; ++radius) {
        BlurPlan plan;
        PlanBlur(radius, plan);
        if (plan.narrow) {
            EXPECT_EQ(plan.dotGroupCount, 0) << "radius " << radius;
            continue;
        }
        const int32_t taps = 2 * plan.half + 1;
        ASSERT_GT(plan.dotGroupCount, 0) << "radius " << radius;
        EXPECT_EQ(plan.dotGroups[0].first, 0) << "radius " << radius;
        uint32_t sums[kMaxKernelTaps] = {};
        for (int32_t g = 0; g < plan.dotGroupCount; ++g) {
            const DotGroup& group = plan.dotGroups[g];
            EXPECT_LE(group.first, taps - 4) << "radius " << radius << " group " << g;
            if (g > 0) {
                EXPECT_GE(group.first, 3) << "radius " << radius << " group " << g;
            }
            for (int32_t k = 0; k < 4; ++k) {
                const uint32_t tap = (group.taps >> (8 * k)) & 0xFF;
                EXPECT_LE(tap, 127u) << "radius " << radius << " group " << g;
                sums[group.first + k] += tap;
            }
        }
        for (int32_t m = 0; m < taps; ++m) EXPECT_EQ(sums[m], plan.taps[m]) << "radius " << radius << " pixel " << m;
    }
}

// For every kernel, frame height and output row: each frame row's taps whole across the groups of
// its block, the rows beyond the edges counted as the first or last row, no tap where the window
// does not reach, every byte a signed tap, and no more groups than the bound.
TEST(BlurPlan, BlockTapsHoldEveryRowOfTheWindow) {
    constexpr std::size_t kBlockBytes = 256;
    for (int32_t radius = kMinRadius; radius <= kMaxRadius; ++radius) {
        BlurPlan plan;
        PlanBlur(radius, plan);
        ASSERT_LE(plan.sum, kLargestKernelSum) << "radius " << radius;
        const int32_t half = plan.half;
        const int32_t ringBlocks = BlockSpan(half);
        const std::vector<uint8_t> ring(kBlockBytes * static_cast<std::size_t>(ringBlocks));
        for (const int32_t height : {1, 2, 3, 5, 2 * half + 1, 2 * half + 2, 4 * half + 7}) {
            for (int32_t y = 0; y < height; ++y) {
                std::vector<uint32_t> expected(static_cast<std::size_t>(height));
                for (int32_t m = 0; m <= 2 * half; ++m) {
                    expected[static_cast<std::size_t>(std::min(std::max(y - half + m, 0), height - 1))] += plan.taps[m];
                }
                BlockTaps groups[kMaxBlockGroups];
                const int32_t count = PlanBlockTaps(plan, y, height, ring.data(), kBlockBytes, ringBlocks, groups);
                ASSERT_GE(count, 1);
                ASSERT_LE(count, kMaxBlockGroups);
                // The window's blocks are the ring's slots from its first one on.
                const int32_t firstBlock = std::max(y - half, 0) / kBlockRows;
                std::vector<uint32_t> found(static_cast<std::size_t>(height));
                for (int32_t g = 0; g < count; ++g) {
                    const auto slot = static_cast<int32_t>((groups[g].block - ring.data()) / kBlockBytes);
                    ASSERT_EQ(groups[g].block, ring.data() + kBlockBytes * static_cast<std::size_t>(slot));
                    ASSERT_TRUE(slot >= 0 && slot < ringBlocks);
                    const int32_t block = firstBlock + ((slot - firstBlock) % ringBlocks + ringBlocks) % ringBlocks;
                    for (int32_t r = 0; r < kBlockRows; ++r) {
                        const uint32_t tap = (groups[g].taps >> (8 * r)) & 0xFF;
                        EXPECT_LE(tap, 127u);
                        const int32_t row = kBlockRows * block + r;
                        if (tap != 0) {
                            ASSERT_LT(row, height) << "radius " << radius << " height " << height << " row " << y;
                            found[static_cast<std::size_t>(row)] += tap;
                        }
                    }
                }
                EXPECT_EQ(found, expected) << "radius " << radius << " height " << height << " row " << y;
            }
        }
    }
}

// Every accumulator value 0 to 255 K that a kernel can produce, for every kernel in range; the
// single-precision divider in each of the processor's rounding modes, which a host may change.
TEST(BlurPlan, DividersAreExactForEveryAccumulatorValue) {
    const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    const int defaultMode = std::fegetround();
    int32_t narrowPlans = 0;
    for (int32_t radius = kMinRadius; radius <= kMaxRadius; ++radius) {
        BlurPlan plan;
        PlanBlur(radius, plan);
        const uint32_t largest = 255 * plan.sum;
        EXPECT_TRUE(plan.wideDivider.valid) << "radius " << radius;
        uint32_t wideWrong = 0, narrowWrong = 0;
        for (const int mode : modes) {
            ASSERT_EQ(std::fesetround(mode), 0);
            for (uint32_t value = 0; value <= largest; ++value) {
                wideWrong += Divide(value, plan.wideDivider) != value / plan.sum;
            }
        }
        std::fesetround(defaultMode);
        for (uint32_t value = 0; value <= largest; ++value) {
            if (plan.narrowDivider.valid) narrowWrong += Divide(value, plan.narrowDivider) != value / plan.sum;
        }
        EXPECT_EQ(wideWrong, 0u) << "radius " << radius;
        EXPECT_EQ(narrowWrong, 0u) << "radius " << radius;
        // 16-bit lanes when 255 K fits them and a 16-bit multiplier exists (every such kernel has
        // small taps); K = 219 (radius 27) has none.
        EXPECT_EQ(plan.narrow, largest <= 0xFFFF && plan.narrowDivider.valid) << "radius " << radius;
        narrowPlans += plan.narrow;
    }
    EXPECT_EQ(narrowPlans, 20);
}

TEST(ExactDivision, RefusesWhatCannotBeExact) {
    EXPECT_FALSE(FindNarrowDivider(300, 255 * 300).valid);  // dividends beyond 16 bits
    EXPECT_FALSE(FindWideDivider(70000, 255 * 70000).valid);  // dividends a float cannot hold
    EXPECT_FALSE(FindWideDivider(0, 255).valid);
    // 1 / 3 in single precision is about 1 + 2^-25 times too large: exact for a kernel's dividends,
    // not up to 2^24 - 1, where the excess reaches the next quotient.
    EXPECT_TRUE(FindWideDivider(3, 255 * 3).valid);
    EXPECT_FALSE(FindWideDivider(3, (1u << 24) - 1).valid);
    const NarrowDivider seven = FindNarrowDivider(7, 255 * 7);
    ASSERT_TRUE(seven.valid);
    for (uint32_t v = 0; v <= 255 * 7; ++v) ASSERT_EQ(Divide(v, seven), v / 7) << v;
}

// The byte lookups hold what each side adds or takes away: the threshold pulls the detail
// toward zero, a detail that only equals the threshold changes nothing, and large details
// saturate at 255.
TEST(CombinePlan, LookupsHoldEachSidesChange) {
    std::vector<uint8_t> table(kCombineTableSize);
    CombinePlan plan;
    plan.table = table.data();
    struct Case {
        int32_t amount, threshold, difference, raise, lower;
    };
    const Case cases[] = {
        {250, 0, 10, 25, 25},   // 100 over 90 gives 125, over 110 gives 75
        {250, 10, 10, 15, 15},  // 115 and 85
        {100, 10, 10, 0, 0},    // |d F| = T: unchanged
        {100, 10, 11, 1, 1},
        {150, 0, 1, 2, 1},      // 1.5 rounds half up: +2, and -1.5 to -1
        {500, 0, 200, 255, 255},
        {0, 0, 255, 0, 0},
    };
    for (const Case& c : cases) {
        PlanCombine(c.amount, c.threshold, plan);
        ASSERT_TRUE(plan.lookup) << "amount " << c.amount << " threshold " << c.threshold;
        EXPECT_EQ(plan.raise[c.difference], c.raise) << "amount " << c.amount << " threshold " << c.threshold;
        EXPECT_EQ(plan.lower[c.difference], c.lower) << "amount " << c.amount << " threshold " << c.threshold;
        EXPECT_EQ(plan.raise[0] | plan.lower[0] | plan.tieBelow[0], 0);
    }
    // Where the sum saturates whatever the source, the entry says so; then nearly every setting
    // needs only a window of 128 entries from the last of its zero entries (at most 128).
    struct Window {
        int32_t amount, threshold;
        LookupShape shape;
        int32_t from;
    };
    for (const Window& c : {Window{250, 0, kWindowLookup, 0}, Window{250, 200, kWindowLookup, 80},
                            Window{305, 200, kWindowLookup, 65}, Window{115, 200, kWindowLookup, 128},
                            Window{2, 1, kFullLookup, -1}}) {
        PlanCombine(c.amount, c.threshold, plan);
        ASSERT_TRUE(plan.lookup) << "amount " << c.amount << " threshold " << c.threshold;
        EXPECT_EQ(plan.lookupShape, c.shape) << "amount " << c.amount << " threshold " << c.threshold;
        if (c.from >= 0) {
            EXPECT_EQ(plan.raiseFrom, c.from) << "amount " << c.amount << " threshold " << c.threshold;
        }
    }
    PlanCombine(305, 200, plan);
    EXPECT_EQ(plan.raise[128], 255);  // 305 x 1.28 - 200 is at least 128: 255 for every source
    EXPECT_EQ(plan.lower[128], 255);
    // A setting with ties rounded down has entries below which its sources are corrected; one
    // without has none.
    PlanCombine(115, 0, plan);
    ASSERT_GT(plan.tieCount, 0);
    ASSERT_TRUE(plan.lookup);
    EXPECT_NE(std::count(std::begin(plan.tieBelow), std::end(plan.tieBelow), 0), 256);
    PlanCombine(250, 7, plan);
    ASSERT_EQ(plan.tieCount, 0);
    EXPECT_EQ(std::count(std::begin(plan.tieBelow), std::end(plan.tieBelow), 0), 256);
}

// The row blur as a direct sum of taps times the bytes of pixel steps.
std::vector<uint8_t> RowBlurBySums(const uint8_t* row, const BlurPlan& plan, int32_t length) {
    std::vector<uint8_t> blurred(static_cast<std::size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
        uint32_t sum = 0;
        for (int32_t m = 0; m <= 2 * plan.half; ++m) sum += uint32_t{plan.taps[m]} * row[i + 3 * m];
        blurred[static_cast<std::size_t>(i)] = static_cast<uint8_t>(sum / plan.sum);
    }
    return blurred;
}

// The reference's combine of source and blurred bytes: CombineUnsharpLine over the whole pixels,
// and the bytes past them from the plan's table (its entry source * 256 + blurred), as the loops
// combine every byte.
std::vector<uint8_t> CombinedBySums(const std::vector<uint8_t>& source, const std::vector<uint8_t>& blurred,
                                    int32_t amount, int32_t threshold, const CombinePlan& plan) {
    const int32_t length = static_cast<int32_t>(blurred.size());
    std::vector<uint8_t> combined = blurred;
    CombineUnsharpLine(source.data(), length / 3, combined.data(), amount, threshold);
    for (int32_t i = length / 3 * 3; i < length; ++i) {
        combined[static_cast<std::size_t>(i)] =
            plan.table[source[static_cast<std::size_t>(i)] * 256u + blurred[static_cast<std::size_t>(i)]];
    }
    return combined;
}

// A kernel set names only the loops it has: the others are the scalar ones, and the column pass
// by blocks comes whole or not at all.
TEST(KernelSets, UnnamedLoopsAreTheScalarOnesAndBlocksComeWhole) {
    const KernelSet defaults;
    EXPECT_EQ(defaults.blur, &BlurScalar);
    EXPECT_EQ(defaults.blurRow, &BlurRowScalar);
    EXPECT_EQ(defaults.combine, &CombineScalar);
    EXPECT_EQ(defaults.blurCombine, &BlurCombineScalar);
    EXPECT_EQ(defaults.toBlock, nullptr);
    EXPECT_EQ(defaults.blurBlocks, nullptr);
    EXPECT_EQ(defaults.blocksFromHalf, 0);
    const KernelSet& scalar = KernelsFor(InstructionSet::Scalar);
    EXPECT_EQ(scalar.blur, &BlurScalar);
    EXPECT_EQ(scalar.blurCombine, &BlurCombineScalar);
    for (const InstructionSet path : InstructionSets()) {
        const KernelSet& kernels = KernelsFor(path);
        const char* name = InstructionSetName(path);
        EXPECT_NE(kernels.blur, nullptr) << name;
        EXPECT_NE(kernels.blurRow, nullptr) << name;
        EXPECT_NE(kernels.combine, nullptr) << name;
        EXPECT_NE(kernels.blurCombine, nullptr) << name;
        EXPECT_EQ(kernels.toBlock == nullptr, kernels.blurBlocks == nullptr) << name;
        if (kernels.blocksFromHalf > 0) {
            EXPECT_NE(kernels.toBlock, nullptr) << name;
        }
#if defined(QTZ_ENGINE_X86)
        // Every vector set has loops of its own for the blur and the combine.
        if (path != InstructionSet::Scalar) {
            EXPECT_NE(kernels.blur, &BlurScalar) << name;
            EXPECT_NE(kernels.combine, &CombineScalar) << name;
        }
#else
        EXPECT_EQ(&kernels, &ScalarKernels()) << name;
#endif
    }
}

class KernelLoops : public testing::TestWithParam<InstructionSet> {
protected:
    void SetUp() override {
        if (!InstructionSetSupported(GetParam())) GTEST_SKIP() << "this processor lacks the path";
    }
};

// Rows of random and of saturated bytes, lengths around the vector widths, every radius: the loops
// against a direct sum of taps times bytes.
TEST_P(KernelLoops, BlurMatchesTheDirectSum) {
    const KernelSet& kernels = KernelsFor(GetParam());
    std::mt19937 random(17);
    for (int32_t radius = kMinRadius; radius <= kMaxRadius; ++radius) {
        BlurPlan plan;
        PlanBlur(radius, plan);
        const int32_t taps = 2 * plan.half + 1;
        for (const int32_t length : {1, 15, 16, 17, 31, 32, 33, 64, 101}) {
            std::vector<std::vector<uint8_t>> data(static_cast<std::size_t>(taps),
                                                   std::vector<uint8_t>(static_cast<std::size_t>(length)));
            const bool saturated = length == 64;
            for (auto& row : data) {
                for (auto& byte : row) byte = saturated ? 255 : static_cast<uint8_t>(random() >> 24);
            }
            const uint8_t* rows[kMaxKernelTaps];
            for (int32_t m = 0; m < taps; ++m) rows[m] = data[static_cast<std::size_t>(m)].data();
            std::vector<uint8_t> out(static_cast<std::size_t>(length));
            kernels.blur(rows, plan, out.data(), length);
            for (int32_t i = 0; i < length; ++i) {
                uint32_t sum = 0;
                for (int32_t m = 0; m < taps; ++m) sum += uint32_t{plan.taps[m]} * rows[m][i];
                ASSERT_EQ(out[static_cast<std::size_t>(i)], sum / plan.sum)
                    << "radius " << radius << " length " << length << " byte " << i;
            }
        }
    }
}

// The column pass reads its rows wherever they are: as the slots of one buffer a pitch apart in the
// orders a frame's ring holds them (and any other), with rows repeated as at a frame's edges, and
// a pitch apart but for one row a byte off. Blur and the fused combine against direct sums, for
// every narrow kernel.
TEST_P(KernelLoops, ColumnPassTakesItsRowsInAnyPlace) {
    const KernelSet& kernels = KernelsFor(GetParam());
    constexpr int32_t kLength = 101;
    constexpr std::size_t kPitch = 160;
    std::mt19937 random(31);
    std::vector<uint8_t> buffer(kPitch * kMaxKernelTaps + 1);
    for (auto& byte : buffer) byte = static_cast<uint8_t>(random() >> 24);
    std::vector<uint8_t> source(kLength);
    for (auto& byte : source) byte = static_cast<uint8_t>(random() >> 24);
    std::vector<uint8_t> table(kCombineTableSize);
    CombinePlan combine;
    combine.table = table.data();
    PlanCombine(250, 0, combine);
    struct Arrangement {
        const char* name;
        int32_t rotation;    // row m in slot (m + rotation) % taps
        bool reversed;       // row m in slot taps - 1 - m, rotated
        int32_t repeatFirst;  // rows 0 .. repeatFirst - 1 are row repeatFirst's slot
        bool offByOne;       // the last row one byte on from its slot
    };
    const Arrangement arrangements[] = {
        {"in order", 0, false, 0, false},   {"rotated by 1", 1, false, 0, false},
        {"rotated by 2", 2, false, 0, false}, {"rotated by 3", 3, false, 0, false},
        {"rotated by 4", 4, false, 0, false}, {"reversed", 0, true, 0, false},
        {"reversed, rotated", 2, true, 0, false}, {"first rows repeated", 0, false, 2, false},
        {"one row repeated", 4, false, 1, false}, {"a row off its slot", 1, false, 0, true},
    };
    for (int32_t radius = kMinRadius; radius <= kMaxRadius; ++radius) {
        BlurPlan plan;
        PlanBlur(radius, plan);
        if (!plan.narrow) continue;
        const int32_t taps = 2 * plan.half + 1;
        for (const Arrangement& a : arrangements) {
            const uint8_t* rows[kMaxKernelTaps];
            for (int32_t m = 0; m < taps; ++m) {
                const int32_t slot = ((a.reversed ? taps - 1 - m : m) + a.rotation) % taps;
                rows[m] = buffer.data() + kPitch * static_cast<std::size_t>(slot);
            }
            for (int32_t m = 0; m < a.repeatFirst; ++m) rows[m] = rows[a.repeatFirst];
            if (a.offByOne) rows[taps - 1] += 1;
            std::vector<uint8_t> expected(kLength);
            for (int32_t i = 0; i < kLength; ++i) {
                uint32_t sum = 0;
                for (int32_t m = 0; m < taps; ++m) sum += uint32_t{plan.taps[m]} * rows[m][i];
                expected[static_cast<std::size_t>(i)] = static_cast<uint8_t>(sum / plan.sum);
            }
            std::vector<uint8_t> out(kLength);
            kernels.blur(rows, plan, out.data(), kLength);
            ASSERT_EQ(out, expected) << "radius " << radius << ", rows " << a.name;
            const std::vector<uint8_t> combined = CombinedBySums(source, expected, 250, 0, combine);
            std::vector<uint8_t> scratch(kLength);
            kernels.blurCombine(rows, plan, source.data(), scratch.data(), out.data(), kLength, combine);
            ASSERT_EQ(out, combined) << "fused, radius " << radius << ", rows " << a.name;
        }
    }
}

// The column pass by blocks, on the paths that have it: rows moved into the lanes of their blocks,
// the window starting in each lane, against a direct sum of taps times bytes. Every kernel whose
// blocks the frame driver uses, lengths around the step, and the bytes up to the whole step
// computed as well.
TEST_P(KernelLoops, BlockBlurMatchesTheDirectSum) {
    const KernelSet& kernels = KernelsFor(GetParam());
    if (kernels.blurBlocks == nullptr) GTEST_SKIP() << "this path blurs columns from rows";
    std::mt19937 random(29);
    for (int32_t radius = kMinRadius; radius <= kMaxRadius; ++radius) {
        BlurPlan plan;
        PlanBlur(radius, plan);
        if (plan.narrow) continue;
        const int32_t taps = 2 * plan.half + 1;
        for (const int32_t length : {1, 63, 64, 65, 200}) {
            const int32_t steps = (length + kBlockStepBytes - 1) / kBlockStepBytes * kBlockStepBytes;
            const int32_t height = taps + kBlockRows;
            std::vector<std::vector<uint8_t>> rows(static_cast<std::size_t>(height),
                                                   std::vector<uint8_t>(static_cast<std::size_t>(steps)));
            const bool saturated = length == 64;
            for (auto& row : rows) {
                for (auto& byte : row) byte = saturated ? 255 : static_cast<uint8_t>(random() >> 24);
            }
            const int32_t ringBlocks = (height - 1) / kBlockRows + 1;  // every row at once
            const std::size_t blockBytes = kBlockRows * static_cast<std::size_t>(steps);
            std::vector<uint8_t> ring(blockBytes * static_cast<std::size_t>(ringBlocks));
            for (int32_t b = 0; b < ringBlocks; ++b) {
                const uint8_t* lanes[kBlockRows];
                for (int32_t r = 0; r < kBlockRows; ++r) {
                    lanes[r] = rows[static_cast<std::size_t>(std::min(kBlockRows * b + r, height - 1))].data();
                }
                kernels.toBlock(lanes, ring.data() + blockBytes * static_cast<std::size_t>(b), steps);
            }
            for (int32_t phase = 0; phase < kBlockRows; ++phase) {
                // Output row plan.half + phase of a frame of `height` rows: its window from row phase.
                const int32_t y = plan.half + phase;
                BlockTaps groups[kMaxBlockGroups];
                const int32_t count = PlanBlockTaps(plan, y, height, ring.data(), blockBytes, ringBlocks, groups);
                std::vector<uint8_t> out(static_cast<std::size_t>(steps));
                kernels.blurBlocks(groups, count, plan, out.data(), length);
                for (int32_t i = 0; i < steps; ++i) {
                    uint32_t sum = 0;
                    for (int32_t m = 0; m < taps; ++m) sum += uint32_t{plan.taps[m]} * rows[static_cast<std::size_t>(phase + m)][static_cast<std::size_t>(i)];
                    ASSERT_EQ(out[static_cast<std::size_t>(i)], sum / plan.sum)
                        << "radius " << radius << " length " << length << " phase " << phase << " byte " << i;
                }
            }
        }
    }
}

// Four rows into a block: byte x of row r at block byte 4 x + r, for lengths around the step and
// rows that end where their length ends (rounded up to a step, as the contract lets it read), and
// nothing written beyond the whole steps of the block.
TEST_P(KernelLoops, RowsGoIntoTheirBlockLanes) {
    const KernelSet& kernels = KernelsFor(GetParam());
    if (kernels.toBlock == nullptr) GTEST_SKIP() << "this path blurs columns from rows";
    std::mt19937 random(37);
    for (const int32_t length : {1, 31, 32, 33, 64, 100, 129}) {
        const std::size_t readable = static_cast<std::size_t>((length + 31) / 32 * 32);
        const std::size_t held = 4 * static_cast<std::size_t>((length + kBlockStepBytes - 1) / kBlockStepBytes * kBlockStepBytes);
        std::vector<std::vector<uint8_t>> rows(kBlockRows, std::vector<uint8_t>(readable));
        for (auto& row : rows) {
            for (auto& byte : row) byte = static_cast<uint8_t>(random() >> 24);
        }
        const uint8_t* lanes[kBlockRows] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
        constexpr uint8_t kUnwritten = 0xA5;
        std::vector<uint8_t> block(held + 256, kUnwritten);
        kernels.toBlock(lanes, block.data(), length);
        for (int32_t x = 0; x < length; ++x) {
            for (int32_t r = 0; r < kBlockRows; ++r) {
                ASSERT_EQ(block[4 * static_cast<std::size_t>(x) + static_cast<std::size_t>(r)],
                          rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(x)])
                    << "length " << length << " byte " << x << " row " << r;
            }
        }
        EXPECT_EQ(std::count(block.begin() + static_cast<std::ptrdiff_t>(held), block.end(), kUnwritten), 256)
            << "length " << length;
    }
}

// The row form reads one padded row at pixel steps; the fused form combines the column blur with
// the source at once (by the formula for amount 250, with tie corrections for 115).
TEST_P(KernelLoops, RowBlurAndFusedCombineMatchTheirParts) {
    const KernelSet& kernels = KernelsFor(GetParam());
    std::mt19937 random(23);
    std::vector<uint8_t> table(kCombineTableSize);
    CombinePlan combine;
    combine.table = table.data();
    for (int32_t radius = kMinRadius; radius <= kMaxRadius; ++radius) {
        BlurPlan plan;
        PlanBlur(radius, plan);
        const int32_t taps = 2 * plan.half + 1;
        for (const int32_t length : {1, 31, 32, 33, 96, 101}) {
            std::vector<uint8_t> padded(static_cast<std::size_t>(length + 3 * (taps - 1)));
            for (auto& byte : padded) byte = static_cast<uint8_t>(random() >> 24);
            const std::vector<uint8_t> source = padded;
            const uint8_t* rows[kMaxKernelTaps];
            for (int32_t m = 0; m < taps; ++m) rows[m] = padded.data() + 3 * m;
            const std::vector<uint8_t> expected = RowBlurBySums(padded.data(), plan, length);
            std::vector<uint8_t> out(static_cast<std::size_t>(length));
            kernels.blurRow(padded.data(), plan, out.data(), length);
            ASSERT_EQ(out, expected) << "row blur, radius " << radius << " length " << length;

            for (const int32_t amount : {250, 115}) {
                PlanCombine(amount, 3, combine);
                const std::vector<uint8_t> combined = CombinedBySums(source, expected, amount, 3, combine);
                std::vector<uint8_t> scratch(static_cast<std::size_t>(length));
                kernels.blurCombine(rows, plan, source.data(), scratch.data(), out.data(), length, combine);
                ASSERT_EQ(out, combined) << "fused, radius " << radius << " length " << length
                                         << " amount " << amount;
            }
        }
    }
}

// The row form writes exactly its output bytes wherever the output starts: its steps move to
// where their stores are aligned, so every start within two vectors and lengths around a step's.
TEST_P(KernelLoops, RowBlurWritesItsBytesAtEveryAlignment) {
    const KernelSet& kernels = KernelsFor(GetParam());
    std::mt19937 random(31);
    constexpr int32_t kGuard = 128;
    constexpr uint8_t kUntouched = 0xA5;
    for (const int32_t radius : {kMinRadius, 1, 10, 30, kMaxRadius}) {
        BlurPlan plan;
        PlanBlur(radius, plan);
        const int32_t taps = 2 * plan.half + 1;
        for (const int32_t length : {32, 33, 40, 63, 64, 65, 96, 101}) {
            std::vector<uint8_t> row(static_cast<std::size_t>(length + 3 * (taps - 1)));
            for (auto& byte : row) byte = static_cast<uint8_t>(random() >> 24);
            const std::vector<uint8_t> expected = RowBlurBySums(row.data(), plan, length);
            std::vector<uint8_t> buffer(static_cast<std::size_t>(length + 2 * kGuard + 64));
            const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(buffer.data());
            uint8_t* const aligned = buffer.data() + kGuard + (64 - address % 64) % 64;
            for (int32_t offset = 0; offset < 64; ++offset) {
                std::fill(buffer.begin(), buffer.end(), kUntouched);
                uint8_t* const out = aligned + offset;
                kernels.blurRow(row.data(), plan, out, length);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out))
                    << "radius " << radius << " length " << length << " output at " << offset << " past a line";
                const auto written = [&](const uint8_t* from, const uint8_t* to) {
                    return std::any_of(from, to, [](uint8_t byte) { return byte != kUntouched; });
                };
                ASSERT_FALSE(written(buffer.data(), out)) << "wrote before the output, radius " << radius
                                                          << " length " << length << " offset " << offset;
                ASSERT_FALSE(written(out + length, buffer.data() + buffer.size()))
                    << "wrote past the output, radius " << radius << " length " << length << " offset " << offset;
            }
        }
    }
}

// Bytes with no access to the page before them or to the one after: a read outside faults.
class GuardedBytes {
public:
    explicit GuardedBytes(std::size_t size) : size_(size) {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
#else
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
        inside_ = (size + page_ - 1) / page_ * page_;
        const std::size_t total = inside_ + 2 * page_;
#if defined(_WIN32)
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
        DWORD old = 0;
        if (base_ != nullptr && !VirtualProtect(base_ + page_, inside_, PAGE_READWRITE, &old)) base_ = nullptr;
#else
        void* map = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = map == MAP_FAILED ? nullptr : static_cast<uint8_t*>(map);
        if (base_ != nullptr && mprotect(base_ + page_, inside_, PROT_READ | PROT_WRITE) != 0) base_ = nullptr;
#endif
    }
    ~GuardedBytes() {
        if (base_ == nullptr) return;
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, inside_ + 2 * page_);
#endif
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    bool valid() const { return base_ != nullptr; }
    // size bytes right after the page before, or right before the page after.
    uint8_t* AtStart() const { return base_ + page_; }
    uint8_t* AtEnd() const { return base_ + page_ + inside_ - size_; }

private:
    std::size_t size_;
    std::size_t page_ = 4096;
    std::size_t inside_ = 0;
    uint8_t* base_ = nullptr;
};

// The row form reads its row and nothing around it: the row's first byte right after a page it
// may not read, or its last byte right before one, at lengths around the loops' steps.
TEST_P(KernelLoops, RowBlurReadsOnlyItsRow) {
    const KernelSet& kernels = KernelsFor(GetParam());
    std::mt19937 random(29);
    for (int32_t radius = kMinRadius; radius <= kMaxRadius; ++radius) {
        BlurPlan plan;
        PlanBlur(radius, plan);
        const int32_t taps = 2 * plan.half + 1;
        for (const int32_t length : {33, 64, 65, 127, 200}) {
            const std::size_t bytes = static_cast<std::size_t>(length + 3 * (taps - 1));
            GuardedBytes guarded(bytes);
            ASSERT_TRUE(guarded.valid());
            for (uint8_t* const row : {guarded.AtStart(), guarded.AtEnd()}) {
                for (std::size_t j = 0; j < bytes; ++j) row[j] = static_cast<uint8_t>(random() >> 24);
                std::vector<uint8_t> out(static_cast<std::size_t>(length));
                kernels.blurRow(row, plan, out.data(), length);
                ASSERT_EQ(out, RowBlurBySums(row, plan, length)) << "radius " << radius << " length " << length
                                         << (row == guarded.AtStart() ? " at a page's start" : " at a page's end");
            }
        }
    }
}

// Every source and blurred byte pair, laid out with a tail that no vector step covers.
struct EveryBytePair {
    static constexpr int32_t kPairs = 256 * 256;
    static constexpr int32_t kLength = kPairs + 2 + 3 * 7;  // whole pixels, not whole vectors
    std::vector<uint8_t> source = std::vector<uint8_t>(kLength);
    std::vector<uint8_t> blurred = std::vector<uint8_t>(kLength);
    std::vector<uint8_t> table = std::vector<uint8_t>(kCombineTableSize);
    CombinePlan plan;  // its table is the one above, so the pairs are not copied
    EveryBytePair() {
        for (int32_t i = 0; i < kLength; ++i) {
            source[static_cast<std::size_t>(i)] = static_cast<uint8_t>((i % kPairs) >> 8);
            blurred[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i * 7 + (i >> 8));
        }
        plan.table = table.data();
    }
    EveryBytePair(const EveryBytePair&) = delete;
    EveryBytePair& operator=(const EveryBytePair&) = delete;
    // Plans the setting and returns the reference's bytes for it.
    std::vector<uint8_t> Plan(int32_t amount, int32_t threshold) {
        PlanCombine(amount, threshold, plan);
        std::vector<uint8_t> expected = blurred;
        CombineUnsharpLine(source.data(), kLength / 3, expected.data(), amount, threshold);
        return expected;
    }
};

TEST_P(KernelLoops, CombineMatchesTheReferenceForEveryBytePair) {
    const KernelSet& kernels = KernelsFor(GetParam());
    EveryBytePair pairs;
    constexpr int32_t kLength = EveryBytePair::kLength;
    const std::vector<uint8_t>& source = pairs.source;
    const std::vector<uint8_t>& blurred = pairs.blurred;
    CombinePlan& plan = pairs.plan;
    std::mt19937 random(5);
    // 7 and 115 have ties that the formula corrects for some thresholds (115 for all).
    const int32_t amounts[] = {0, 1, 7, 25, 29, 99, 100, 101, 115, 175, 250, 325, 499, 500,
                               static_cast<int32_t>(random() % 501)};
    const int32_t thresholds[] = {0, 1, 254, 255, static_cast<int32_t>(random() % 256)};
    for (const int32_t amount : amounts) {
        for (const int32_t threshold : thresholds) {
            const std::vector<uint8_t> expected = pairs.Plan(amount, threshold);
            // The plan's own choice, then the table whatever the choice.
            for (const bool formula : {plan.formula, false}) {
                plan.formula = formula;
                std::vector<uint8_t> out(kLength);
                kernels.combine(source.data(), blurred.data(), out.data(), kLength, plan);
                int32_t wrong = 0;
                for (int32_t i = 0; i < kLength; ++i) {
                    const std::size_t at = static_cast<std::size_t>(i);
                    if (out[at] != expected[at] && wrong++ < 3) {
                        ADD_FAILURE() << "amount " << amount << " threshold " << threshold << " source "
                                      << int{source[at]} << " blurred " << int{blurred[at]} << ": "
                                      << int{out[at]} << " instead of " << int{expected[at]};
                    }
                }
                ASSERT_EQ(wrong, 0) << (formula ? "formula" : "table");
            }
        }
    }
}

// Settings whose ties the formula must round down (hundredths 15, 26, 30, 55, 05, 37 make ties,
// each with its own spacing of differences), at the thresholds 0, 1, 254 and 255: the plan takes
// the formula with tie corrections, never the table, and every byte pair, with the corrections
// in the vector steps and in the scalar tail, is the reference's, by either lookup.
TEST_P(KernelLoops, TieCorrectionsMatchTheReferenceForEveryBytePair) {
    const KernelSet& kernels = KernelsFor(GetParam());
    EveryBytePair pairs;
    constexpr int32_t kLength = EveryBytePair::kLength;
    const std::vector<uint8_t>& source = pairs.source;
    const std::vector<uint8_t>& blurred = pairs.blurred;
    const CombinePlan& plan = pairs.plan;
    int32_t corrected = 0;
    int32_t everyValue = 0;
    for (const int32_t amount : {115, 226, 230, 255, 305, 137}) {
        for (const int32_t threshold : {0, 1, 254, 255}) {
            const std::vector<uint8_t> expected = pairs.Plan(amount, threshold);
            ASSERT_TRUE(plan.formula) << "amount " << amount << " threshold " << threshold;
            corrected += plan.tieCount > 0;
            std::vector<uint8_t> out(kLength);
            kernels.combine(source.data(), blurred.data(), out.data(), kLength, plan);
            ASSERT_EQ(out, expected) << "amount " << amount << " threshold " << threshold;
            // The lookup by slots, which the few settings without byte rows use.
            CombinePlan bySlots = plan;
            bySlots.tieNibbles = false;
            kernels.combine(source.data(), blurred.data(), out.data(), kLength, bySlots);
            ASSERT_EQ(out, expected) << "by slots, amount " << amount << " threshold " << threshold;
            // The lookup with limits, which the settings whose limits leave some v uncorrected use.
            if (plan.tieEveryValue) {
                ++everyValue;
                CombinePlan withLimits = plan;
                withLimits.tieEveryValue = false;
                kernels.combine(source.data(), blurred.data(), out.data(), kLength, withLimits);
                ASSERT_EQ(out, expected) << "with limits, amount " << amount << " threshold " << threshold;
            }
            // Without its corrections the formula is wrong for such a setting.
            if (plan.tieCount > 0) {
                CombinePlan plain = plan;
                plain.tieCount = 0;
                plain.tieNibbles = false;
                kernels.combine(source.data(), blurred.data(), out.data(), kLength, plain);
                EXPECT_NE(out, expected) << "amount " << amount << " threshold " << threshold;
            }
        }
    }
    EXPECT_GE(corrected, 12);
    EXPECT_GE(everyValue, 1);
    EXPECT_LT(everyValue, corrected);
}

INSTANTIATE_TEST_SUITE_P(Paths, KernelLoops,
                         testing::ValuesIn(InstructionSets()),
                         [](const testing::TestParamInfo<InstructionSet>& p) {
                             return std::string(InstructionSetName(p.param));
                         });

}  // namespace
