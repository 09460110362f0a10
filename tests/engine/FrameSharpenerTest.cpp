// The fast path against the reference SharpenFrame, byte for byte, on each instruction set.
#include "FrameSharpener.h"
#include "FrameWorkspace.h"
#include "IndependentUnsharpMask.h"
#include "SharpenEngine.h"
#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sched.h>
#endif

using namespace SharpenEngine;
using TestSupport::GradientFrame;
using TestSupport::RandomFrame;

namespace {

// Both the reference's and the fast path's destinations are filled with this value before
// sharpening, so a byte that neither side writes compares equal, and a byte that just one side
// writes differs unless the value written happens to be 0x5A.
constexpr uint8_t kSentinel = 0x5A;
// The order of this list matters: UnsupportedPathsFallBack walks it from an unsupported entry to
// the next supported one, and the InstructionSets tests pin its five entries.
const std::vector<InstructionSet>& kPaths = InstructionSets();

// The function Picture below hides this enum's name. Picture::Random still works, since lookup
// before :: ignores functions, but a variable or template argument of the type has to say "enum
// Picture".
enum class Picture { Random, Gradient };

// An aggregate filled by position throughout the tables: {53, 1, 30, 250, 3, ...} is 53 wide, 1
// high, radius 30, amount 250, threshold 3. Reordering the fields would silently change each
// table, because the first five share one type.
struct FrameCase {
    int32_t width;
    int32_t height;
    int32_t radius;
    int32_t amount;
    int32_t threshold;
    Picture picture;
};

// The text serves failure messages and, through PrintToString, gtest parameter names, so it may
// hold just letters, digits and underscores. Since each field is printed, two different cases
// never share a name. Example: 53x1_radius30_amount250_threshold3_random.
std::ostream& operator<<(std::ostream& out, const FrameCase& f) {
    return out << f.width << "x" << f.height << "_radius" << f.radius << "_amount" << f.amount
               << "_threshold" << f.threshold << (f.picture == Picture::Random ? "_random" : "_gradient");
}

// Builds the source for a case and gives the same bytes on each call, so tests may generate it
// again for each instruction set and a failure can be repeated.
std::vector<uint8_t> Picture(const FrameCase& f) {
    const std::size_t stride = RowStride(f.width);
    if (f.picture == Picture::Gradient) return GradientFrame(f.width, f.height, stride);
    // Amount and threshold stay out of the seed, so cases that differ just in those sharpen the
    // same picture. A 1x1 frame with radius 1 gets seed 7919 + 31 + 1 = 7951. The sum is formed in
    // int32_t before the cast; the widest frame used here, 100000, gives about 792 million, which
    // fits.
    return RandomFrame(f.width, f.height, stride,
                       static_cast<uint32_t>(f.width * 7919 + f.height * 31 + f.radius));
}

// Runs the slow computation in a new workspace on each call, so no state carries over from one
// expected result to the next.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& source, const FrameCase& f) {
    std::vector<uint8_t> destination(source.size(), kSentinel);
    FrameWorkspace workspace(f.width, f.height);
    workspace.Sharpen(source.data(), destination.data(), f.radius, f.amount, f.threshold);
    return destination;
}

// The destination starts as sentinels, so a padding byte written shows as a difference too.
std::vector<uint8_t> Fast(FrameSharpener& sharpener, const std::vector<uint8_t>& source,
                          const FrameCase& f) {
    // The sharpener must already be started for the size in f. One that is not started writes
    // nothing, and the sentinels would come back unchanged.
    std::vector<uint8_t> destination(source.size(), kSentinel);
    sharpener.Sharpen(source.data(), destination.data(), f.radius, f.amount, f.threshold);
    return destination;
}

// Compares one frame on one path. The ASSERT macros return from this helper and not from the
// calling test, so a caller that goes on afterwards would still run after a failure.
void ExpectSameAsReference(InstructionSet path, const FrameCase& f, int32_t threads) {
    FrameSharpener sharpener;
    // UseInstructionSet returns the path it really chose. Requiring equality proves that no
    // fallback took place, which would otherwise test a different path under this one's name.
    ASSERT_EQ(sharpener.UseInstructionSet(path), path);
    ASSERT_TRUE(sharpener.Start(f.width, f.height, threads));
    const std::vector<uint8_t> source = Picture(f);
    const std::vector<uint8_t> result = Fast(sharpener, source, f);
    ASSERT_EQ(result, Reference(source, f)) << f;
}

// gtest's name generators must return a std::string, and the string type also lets the generators
// below join the parts with +.
std::string PathName(InstructionSet path) { return InstructionSetName(path); }

// Callers ask this before UseInstructionSet: on a processor without the path, the sharpener would
// fall back to another one and the equality assertion would fail instead of the test being
// skipped.
bool Skip(InstructionSet path) { return !InstructionSetSupported(path); }

// --- frame shapes and settings, each on each path ---

class FastFrames : public testing::TestWithParam<std::tuple<FrameCase, InstructionSet>> {};

TEST_P(FastFrames, SameBytesAsTheReference) {
    const auto& [f, path] = GetParam();
    if (Skip(path)) GTEST_SKIP() << "this processor lacks " << PathName(path);
    // Three threads are asked for, but a frame gets at most one band a row, so the one-row shapes
    // run with a single band and the two-row shape with two.
    ExpectSameAsReference(path, f, 3);
}

// The widths also vary the padding after each row of 3 * width bytes: 53 gives 159 bytes and one
// byte of padding, 2 gives 6 and two, 11 gives 33 and three, 640 gives 1920 and none. All four
// cases should stay covered when shapes are changed.
const FrameCase kShapes[] = {
    {1, 1, 1, 250, 0, Picture::Random},
    {1, 1, 100, 500, 0, Picture::Random},
    {1, 45, 10, 250, 0, Picture::Random},      // one pixel wide, kernel shorter than the column
    {1, 7, 100, 250, 0, Picture::Gradient},    // kernel longer than the column
    {53, 1, 30, 250, 3, Picture::Random},      // one pixel high
    {2, 2, 50, 101, 1, Picture::Random},
    {5, 3, 1, 250, 0, Picture::Random},        // narrower than any vector
    {11, 37, 20, 300, 2, Picture::Random},     // taller than wide, odd width
    {33, 64, 98, 499, 0, Picture::Random},     // the largest kernel sum
    {43, 29, 100, 250, 0, Picture::Gradient},
    {97, 61, 7, 100, 0, Picture::Gradient},    // gradients make rounding ties
    {128, 9, 3, 250, 0, Picture::Gradient},
    {255, 17, 12, 250, 5, Picture::Random},
    {301, 40, 1, 250, 0, Picture::Gradient},
    {640, 8, 60, 250, 0, Picture::Random},     // wide rows, short columns
    {1500, 6, 100, 250, 0, Picture::Random},   // two strips: inner strip edges read the source
    {2600, 5, 40, 250, 3, Picture::Gradient},  // three strips
};

// Seventeen shapes on five paths make 85 tests, each with its own name, so a failure points at one
// shape on one path.
INSTANTIATE_TEST_SUITE_P(Shapes, FastFrames,
                         testing::Combine(testing::ValuesIn(kShapes), testing::ValuesIn(kPaths)),
                         [](const auto& p) {
                             // PrintToString finds the operator<< for FrameCase above. Without
                             // that operator gtest would print the raw bytes of the struct, which
                             // is no valid test name.
                             return testing::PrintToString(std::get<0>(p.param)) + "_" +
                                    PathName(std::get<1>(p.param));
                         });

// --- every radius on one small frame, random and gradient ---

class EveryRadius : public testing::TestWithParam<std::tuple<enum Picture, InstructionSet>> {};

// One sharpener lives through the whole range of radii, so this also checks that whatever it keeps
// for one radius does not leak into the next frame.
TEST_P(EveryRadius, SameBytesAsTheReference) {
    const auto& [picture, path] = GetParam();
    if (Skip(path)) GTEST_SKIP() << "this processor lacks " << PathName(path);
    FrameSharpener sharpener;
    ASSERT_EQ(sharpener.UseInstructionSet(path), path);
    ASSERT_TRUE(sharpener.Start(71, 23, 2));
    // The fixed seed gives the same sequence of amounts and thresholds on each path and for both
    // pictures, so their failures can be compared.
    std::mt19937 random(3);
    for (int32_t radius = kMinRadius; radius <= kMaxRadius; ++radius) {
        // The members of a braced list are evaluated left to right, so the amount, 0 to 500, is
        // drawn before the threshold, 0 to 7. With parentheses the order would be up to the
        // compiler.
        const FrameCase f{71, 23, radius, static_cast<int32_t>(random() % 501),
                          static_cast<int32_t>(random() % 8), picture};
        const std::vector<uint8_t> source = Picture(f);
        ASSERT_EQ(Fast(sharpener, source, f), Reference(source, f)) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Radii, EveryRadius,
                         testing::Combine(testing::Values(Picture::Random, Picture::Gradient),
                                          testing::ValuesIn(kPaths)),
                         [](const auto& p) {
                             // The conditional yields a const char*, to which another literal
                             // cannot be added; wrapping it in std::string makes the + that
                             // follows valid.
                             return std::string(std::get<0>(p.param) == Picture::Random ? "random" : "gradient") +
                                    "_" + PathName(std::get<1>(p.param));
                         });

// --- amounts against thresholds: the combine's edges and ties ---

class AmountsAndThresholds : public testing::TestWithParam<std::tuple<int32_t, InstructionSet>> {};

// Size and radius are held at 67x31 and 4, so just the combining step's inputs vary: five
// thresholds and two pictures make ten frames for each amount and path.
TEST_P(AmountsAndThresholds, SameBytesAsTheReference) {
    const auto& [amount, path] = GetParam();
    if (Skip(path)) GTEST_SKIP() << "this processor lacks " << PathName(path);
    FrameSharpener sharpener;
    ASSERT_EQ(sharpener.UseInstructionSet(path), path);
    ASSERT_TRUE(sharpener.Start(67, 31, 2));
    // Seeding by the amount means that the fifth threshold below is the same on each path for a
    // given amount.
    std::mt19937 random(static_cast<uint32_t>(amount));
    // The low and high ends of the 0 to 255 range are always tried, and the drawn value adds one
    // from anywhere in it. It is cast because all elements of the list must have one type for the
    // loop to compile.
    for (const int32_t threshold : {0, 1, 254, 255, static_cast<int32_t>(random() % 256)}) {
        for (const enum Picture picture : {Picture::Random, Picture::Gradient}) {
            const FrameCase f{67, 31, 4, amount, threshold, picture};
            const std::vector<uint8_t> source = Picture(f);
            ASSERT_EQ(Fast(sharpener, source, f), Reference(source, f)) << f;
        }
    }
}

// The amounts include both ends, 0 and 500, and the neighbours of 100 on either side.
INSTANTIATE_TEST_SUITE_P(Settings, AmountsAndThresholds,
                         testing::Combine(testing::Values(0, 1, 29, 99, 100, 101, 115, 175, 250, 325, 499, 500),
                                          testing::ValuesIn(kPaths)),
                         [](const auto& p) {
                             return "amount" + std::to_string(std::get<0>(p.param)) + "_" +
                                    PathName(std::get<1>(p.param));
                         });

// --- thread counts: every band split gives the same bytes ---

class ThreadCounts : public testing::TestWithParam<std::tuple<int32_t, InstructionSet>> {};

TEST_P(ThreadCounts, SameBytesAsTheReference) {
    const auto& [threads, path] = GetParam();
    if (Skip(path)) GTEST_SKIP() << "this processor lacks " << PathName(path);
    // The second frame has 5 rows, so thread counts 6, 7 and 8 must all come down to five bands,
    // while the first has 57 rows and keeps the count asked for.
    for (const FrameCase& f : {FrameCase{89, 57, 100, 250, 0, Picture::Random},
                               FrameCase{40, 5, 9, 250, 0, Picture::Gradient}}) {  // fewer rows than threads
        FrameSharpener sharpener;
        ASSERT_EQ(sharpener.UseInstructionSet(path), path);
        ASSERT_TRUE(sharpener.Start(f.width, f.height, threads));
        // An EXPECT and not an ASSERT, so that a wrong thread count is reported and the bytes are
        // still compared.
        EXPECT_EQ(sharpener.Threads(), std::min(threads, f.height));
        const std::vector<uint8_t> source = Picture(f);
        ASSERT_EQ(Fast(sharpener, source, f), Reference(source, f)) << f << " threads " << threads;
    }
}

// testing::Range leaves out its end, so this runs 1 to 8 threads.
INSTANTIATE_TEST_SUITE_P(Threads, ThreadCounts,
                         testing::Combine(testing::Range(1, 9), testing::ValuesIn(kPaths)),
                         [](const auto& p) {
                             return std::to_string(std::get<0>(p.param)) + "_threads_" +
                                    PathName(std::get<1>(p.param));
                         });

// --- the wide kernels divide in single precision: a host that changes the rounding mode of the
// thread that sharpens gets the same bytes (one thread, so that every tile runs on this one) ---

class RoundingModes : public testing::TestWithParam<InstructionSet> {};

TEST_P(RoundingModes, SameBytesAsTheReference) {
    const InstructionSet path = GetParam();
    if (Skip(path)) GTEST_SKIP() << "this processor lacks " << PathName(path);
    // The mode is saved so that it can be put back after each frame; it belongs to the thread, and
    // later tests run on this same one.
    const int defaultMode = std::fegetround();
    for (const FrameCase& f : {FrameCase{131, 23, 100, 250, 0, Picture::Gradient},
                               FrameCase{70, 40, 40, 137, 2, Picture::Random}}) {
        const std::vector<uint8_t> source = Picture(f);
        // Computed before the mode is touched, so the expected bytes come from the default
        // rounding and the loop checks the fast path alone.
        const std::vector<uint8_t> expected = Reference(source, f);
        FrameSharpener sharpener;
        ASSERT_EQ(sharpener.UseInstructionSet(path), path);
        ASSERT_TRUE(sharpener.Start(f.width, f.height, 1));
        for (const int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO, FE_TONEAREST}) {
            // A nonzero return means that the mode was not established. The assertion may leave
            // the test here, because in that case there is nothing to restore.
            ASSERT_EQ(std::fesetround(mode), 0);
            const std::vector<uint8_t> result = Fast(sharpener, source, f);
            // Restored before the comparison, so a failing check and its printing run in the
            // default mode and no exit from the loop leaves a changed mode behind.
            std::fesetround(defaultMode);
            // EXPECT lets the remaining modes run, so one failure shows which of the four give
            // different bytes.
            EXPECT_EQ(result, expected) << f << " rounding mode " << mode;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, RoundingModes, testing::ValuesIn(kPaths),
                         [](const auto& p) { return PathName(p.param); });

// --- wide kernels on frames whose bands would repeat much of the row blur: bands and strips of
// every shape the thread counts lead to, strip edges near the frame's edges and far from them ---

class WideKernelTilings : public testing::TestWithParam<std::tuple<int32_t, InstructionSet>> {};

// Each frame is sharpened with its own radius, then with radius 1, then with its own again on the
// same object, so a tiling left over from the previous kernel would show as differing bytes.
TEST_P(WideKernelTilings, SameBytesAsTheReference) {
    const auto& [threads, path] = GetParam();
    if (Skip(path)) GTEST_SKIP() << "this processor lacks " << PathName(path);
    for (const FrameCase& f : {FrameCase{300, 40, 100, 250, 0, Picture::Random},
                               FrameCase{1500, 30, 100, 115, 0, Picture::Random},  // strips of two kinds
                               FrameCase{97, 61, 7, 100, 0, Picture::Gradient},
                               FrameCase{211, 90, 50, 250, 3, Picture::Gradient},
                               FrameCase{2600, 23, 40, 137, 200, Picture::Random},
                               FrameCase{50, 200, 100, 250, 0, Picture::Random}}) {  // strips narrower than N
        FrameSharpener sharpener;
        ASSERT_EQ(sharpener.UseInstructionSet(path), path);
        ASSERT_TRUE(sharpener.Start(f.width, f.height, threads));
        const std::vector<uint8_t> source = Picture(f);
        const std::vector<uint8_t> expected = Reference(source, f);
        ASSERT_EQ(Fast(sharpener, source, f), expected) << f << " threads " << threads;
        // The same object for a narrow kernel and back: each kernel has a tiling of its own.
        const FrameCase narrow{f.width, f.height, 1, f.amount, f.threshold, f.picture};
        // The source stays the one made for the first radius; calling Picture(narrow) would give
        // other random bytes, since the radius enters the seed. That is harmless, because both
        // sides get the same source.
        ASSERT_EQ(Fast(sharpener, source, narrow), Reference(source, narrow)) << narrow << " threads " << threads;
        // The way back from narrow to wide is a separate transition from the one above, and it
        // must reproduce the first result exactly.
        ASSERT_EQ(Fast(sharpener, source, f), expected) << f << " threads " << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, WideKernelTilings,
                         testing::Combine(testing::Range(1, 9), testing::ValuesIn(kPaths)),
                         [](const auto& p) {
                             return std::to_string(std::get<0>(p.param)) + "_threads_" +
                                    PathName(std::get<1>(p.param));
                         });

// --- one 4K frame; the reference is computed once for all paths ---

class UltraHd : public testing::TestWithParam<InstructionSet> {};

TEST_P(UltraHd, SameBytesAsTheReference) {
    const InstructionSet path = GetParam();
    if (Skip(path)) GTEST_SKIP() << "this processor lacks " << PathName(path);
    const FrameCase f{3840, 2160, 6, 250, 2, Picture::Random};
    // Static locals of the one test body are shared by all its instances, so the first path that
    // is not skipped computes both and the rest reuse them. This holds because f is the same for
    // each path; a case that depended on the parameter would compare against the wrong frame.
    static const std::vector<uint8_t> source = Picture(f);
    static const std::vector<uint8_t> expected = Reference(source, f);
    FrameSharpener sharpener;
    ASSERT_EQ(sharpener.UseInstructionSet(path), path);
    // No thread count is passed, so this frame also runs with the sharpener's default number of
    // threads.
    ASSERT_TRUE(sharpener.Start(f.width, f.height));
    // Compared as a bool, so that a failure does not print from the two buffers of 3840 * 2160 * 3
    // = 24,883,200 bytes.
    ASSERT_TRUE(Fast(sharpener, source, f) == expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, UltraHd, testing::ValuesIn(kPaths),
                         [](const auto& p) { return PathName(p.param); });

// --- destinations with rows of their own: wider than the picture, bottom-up ---

struct LayoutCase {
    // Decides the source and the expected rows; the other fields change just where the rows go in
    // the destination and how many threads write them.
    FrameCase frame;
    std::ptrdiff_t rowGap;  // bytes after a row's 3 * width before the next row
    // When set, row 0 lies last in memory and the stride passed to Sharpen is negative.
    bool bottomUp;
    int32_t threads;
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c) {
    return out << c.frame << "_gap" << c.rowGap << (c.bottomUp ? "_bottomup" : "_topdown") << "_threads"
               << c.threads;
}

// The gaps are not tied to the source's padding. Width 11 with gap 2 gives rows 33 + 2 = 35 bytes
// apart, an odd distance, so successive rows start at different alignments.
const LayoutCase kLayouts[] = {
    {{1, 1, 1, 250, 0, Picture::Random}, 0, false, 1},         // a 3-byte row, no gap
    {{1, 1, 100, 500, 0, Picture::Random}, 5, true, 2},
    {{1, 45, 10, 250, 0, Picture::Random}, 1, true, 3},
    {{5, 3, 1, 250, 0, Picture::Random}, 0, true, 2},          // contiguous rows, bottom-up
    {{11, 37, 20, 300, 2, Picture::Random}, 2, false, 4},      // stride 35
    {{33, 64, 98, 499, 0, Picture::Random}, 4001, true, 3},    // stride far larger than the row
    {{97, 61, 7, 100, 0, Picture::Gradient}, 3, true, 1},      // stride 294
    {{128, 9, 3, 250, 0, Picture::Gradient}, 1, false, 8},
    {{640, 8, 60, 250, 0, Picture::Random}, 3 * 640, true, 5}, // stride twice the row
    {{1500, 6, 100, 250, 0, Picture::Random}, 5, false, 3},    // two strips
    {{1500, 6, 100, 250, 0, Picture::Random}, 12, true, 2},
    {{2600, 5, 40, 250, 3, Picture::Gradient}, 1, true, 5},    // three strips
    {{2600, 5, 1, 250, 0, Picture::Random}, 37, false, 8},
};

class DestinationLayouts : public testing::TestWithParam<std::tuple<LayoutCase, InstructionSet>> {};

// Every byte of the buffer outside the rows' 3 * width bytes must keep its sentinel.
TEST_P(DestinationLayouts, RowsAreTheReferenceRowsAndNothingElseIsWritten) {
    // Checks in two passes: first each row against the reference while marking its bytes, then
    // each unmarked byte against the sentinel.
    const auto& [c, path] = GetParam();
    if (Skip(path)) GTEST_SKIP() << "this processor lacks " << PathName(path);
    const FrameCase& f = c.frame;
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(f.width);
    const std::size_t pitch = rowBytes + static_cast<std::size_t>(c.rowGap);
    // Bytes kept free before the lowest row and after the highest, so that a vector store running
    // past either end of the picture lands inside the buffer and is noticed.
    constexpr std::size_t kGuard = 64;
    std::vector<uint8_t> buffer(2 * kGuard + pitch * static_cast<std::size_t>(f.height), kSentinel);
    uint8_t* const firstRow = buffer.data() + kGuard;
    // For the 1x45 case with gap 1 the pitch is 4, so bottom-up row 0 starts at 64 + 4 * 44 = 240
    // and row 44, with stride -4, ends up at 64, right after the guard.
    uint8_t* const row0 = c.bottomUp ? firstRow + pitch * static_cast<std::size_t>(f.height - 1) : firstRow;
    // The pitch is cast to a signed type before it is negated; negating the unsigned value would
    // wrap around to a huge number.
    const std::ptrdiff_t stride =
        c.bottomUp ? -static_cast<std::ptrdiff_t>(pitch) : static_cast<std::ptrdiff_t>(pitch);

    FrameSharpener sharpener;
    ASSERT_EQ(sharpener.UseInstructionSet(path), path);
    ASSERT_TRUE(sharpener.Start(f.width, f.height, c.threads));
    const std::vector<uint8_t> source = Picture(f);
    sharpener.Sharpen(source.data(), row0, stride, f.radius, f.amount, f.threshold);

    const std::vector<uint8_t> expected = Reference(source, f);
    // One flag for each byte of the buffer, set for the bytes that belong to a row. What stays
    // false is the two guards and the gaps between rows.
    std::vector<bool> written(buffer.size(), false);
    for (int32_t y = 0; y < f.height; ++y) {
        // The offset is taken from the same row0 and stride that Sharpen received, so the one
        // formula serves both directions.
        const std::size_t at = static_cast<std::size_t>(row0 + y * stride - buffer.data());
        // The reference is packed at RowStride(width) whatever the destination's layout, so its
        // rows are found with that stride and not with the pitch.
        const auto expectedRow =
            expected.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * RowStride(f.width));
        // Just the 3 * width picture bytes are compared; the reference's own padding has no
        // counterpart in this layout.
        ASSERT_TRUE(std::equal(expectedRow, expectedRow + static_cast<std::ptrdiff_t>(rowBytes),
                               buffer.begin() + static_cast<std::ptrdiff_t>(at)))
            << c << " row " << y;
        std::fill(written.begin() + static_cast<std::ptrdiff_t>(at),
                  written.begin() + static_cast<std::ptrdiff_t>(at + rowBytes), true);
    }
    // With a gap of 0 the rows touch, and this pass checks just the guards at the two ends.
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        if (!written[i]) {
            ASSERT_EQ(buffer[i], kSentinel) << c << " byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DestinationLayouts,
                         testing::Combine(testing::ValuesIn(kLayouts), testing::ValuesIn(kPaths)),
                         [](const auto& p) {
                             return testing::PrintToString(std::get<0>(p.param)) + "_" +
                                    PathName(std::get<1>(p.param));
                         });

TEST(FrameSharpener, DestinationStrideShorterThanARowWritesNothing) {
    FrameSharpener sharpener;
    ASSERT_TRUE(sharpener.Start(4, 3, 2));
    const std::vector<uint8_t> source = RandomFrame(4, 3, RowStride(4), 5);
    std::vector<uint8_t> destination(64, kSentinel);
    // A row of 4 pixels takes 12 bytes, so 11 is one byte short in either direction and 0 would
    // put all rows on top of each other.
    for (const std::ptrdiff_t stride : {std::ptrdiff_t{0}, std::ptrdiff_t{11}, std::ptrdiff_t{-11}}) {
        // The start at 24 keeps stray rows inside the 64 bytes: with stride 11 three rows would
        // end at 24 + 22 + 12 = 58, and with -11 the last would begin at 24 - 22 = 2. A write
        // would therefore show in the comparison.
        sharpener.Sharpen(source.data(), destination.data() + 24, stride, 1, 250, 0);
        EXPECT_EQ(destination, std::vector<uint8_t>(64, kSentinel)) << stride;
    }
}

// The stride RowStride(width) is the packed layout of the first overload.
TEST(FrameSharpener, PackedStrideIsTheFirstOverload) {
    // Width 19 gives 57 bytes a row and three of padding, so the comparison also checks that both
    // overloads treat the padding alike.
    const FrameCase f{19, 13, 25, 250, 1, Picture::Random};
    FrameSharpener sharpener;
    ASSERT_TRUE(sharpener.Start(f.width, f.height, 3));
    const std::vector<uint8_t> source = Picture(f);
    std::vector<uint8_t> laidOut(source.size(), kSentinel);
    sharpener.Sharpen(source.data(), laidOut.data(), static_cast<std::ptrdiff_t>(RowStride(f.width)),
                      f.radius, f.amount, f.threshold);
    EXPECT_EQ(laidOut, Fast(sharpener, source, f));
}

// --- frames far wider than high and far higher than wide ---

class LongFrames : public testing::TestWithParam<FrameCase> {};

// Paths and thread counts are loops here and not parameters, so the reference for these large
// frames runs once for each shape.
TEST_P(LongFrames, SameBytesAsTheReferenceOnEveryPathAndThreadCount) {
    const FrameCase& f = GetParam();
    const std::vector<uint8_t> source = Picture(f);
    const std::vector<uint8_t> expected = Reference(source, f);
    for (const InstructionSet path : kPaths) {
        // Goes on to the next path; GTEST_SKIP would end the whole test, along with the paths that
        // this processor does support.
        if (Skip(path)) continue;
        for (const int32_t threads : {1, 3, 0}) {
            FrameSharpener sharpener;
            ASSERT_EQ(sharpener.UseInstructionSet(path), path);
            ASSERT_TRUE(sharpener.Start(f.width, f.height, threads));
            ASSERT_TRUE(Fast(sharpener, source, f) == expected)
                << f << " " << PathName(path) << " threads " << threads;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LongFrames,
                         testing::Values(FrameCase{100000, 16, 100, 250, 0, Picture::Random},
                                         FrameCase{100000, 16, 1, 250, 2, Picture::Gradient},
                                         FrameCase{1, 100000, 100, 250, 0, Picture::Random},
                                         FrameCase{1, 100000, 10, 250, 0, Picture::Gradient}),
                         [](const auto& p) { return testing::PrintToString(p.param); });

// The scratch is sized by the tiles, not by the frame: a bound per thread holds for any size.
TEST(FrameSharpener, WorkBytesStayWithinABoundPerThread) {
    // One byte for each pair of 8-bit values, 65,536 in all. It is counted once and not for each
    // thread.
    constexpr std::size_t kCombineTable = 256 * 256;
    constexpr std::size_t kPerThread = 256 * 1024;
    const std::pair<int32_t, int32_t> sizes[] = {
        {1, 1}, {1920, 1080}, {3840, 2160}, {100000, 16}, {1, 100000}, {400000, 16}, {16, 400000},
    };
    for (const auto& [width, height] : sizes) {
        // kMaxThreads tries the largest total, while the frames with few rows show that threads
        // which were not started cost nothing.
        for (const int32_t threads : {1, 4, kMaxThreads}) {
            FrameSharpener sharpener;
            ASSERT_TRUE(sharpener.Start(width, height, threads)) << width << "x" << height;
            EXPECT_GT(sharpener.WorkBytes(), kCombineTable);
            // Uses the threads really started and not the number asked for. A 1x1 frame has one,
            // so its bound is 65,536 + 262,144 = 327,680 bytes even when kMaxThreads was
            // requested.
            const std::size_t bound = kCombineTable + kPerThread * static_cast<std::size_t>(sharpener.Threads());
            EXPECT_LE(sharpener.WorkBytes(), bound)
                << width << "x" << height << " threads " << threads;
        }
    }
    // A new object and a stopped one both report zero, so Stop has to give up the scratch and the
    // table as well.
    FrameSharpener sharpener;
    EXPECT_EQ(sharpener.WorkBytes(), 0u);
    ASSERT_TRUE(sharpener.Start(8, 8, 2));
    sharpener.Stop();
    EXPECT_EQ(sharpener.WorkBytes(), 0u);
}

// A frame of more bytes than an address can reach is refused before anything is allocated.
TEST(FrameSharpener, RefusesFramesNoBufferCouldHold) {
    constexpr int32_t kWidest = std::numeric_limits<int32_t>::max();
    // The limit depends on the platform: 2^63 - 1 where pointers have 64 bits and 2^31 - 1 where
    // they have 32. The expectations below are therefore computed and not written as true or
    // false.
    const uint64_t reachable = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
    FrameSharpener sharpener;
    // A row takes 6,442,450,944 bytes, and 2^31 - 1 such rows come to about 1.38e19, more than
    // even a 64-bit ptrdiff_t can hold, so this is refused on each platform.
    EXPECT_FALSE(sharpener.Start(kWidest, kWidest));
    EXPECT_FALSE(sharpener.Started());
    EXPECT_EQ(sharpener.WorkBytes(), 0u);
    // The row size is rounded up to a multiple of four in 64-bit arithmetic; in int32_t, 3 *
    // kWidest would already overflow.
    const bool oneRowFits = (uint64_t{3} * kWidest + 3) / 4 * 4 <= reachable;
    EXPECT_EQ(sharpener.Start(kWidest, 1, 1), oneRowFits);
    // A row one pixel wide still takes four bytes, three of picture and one of padding, hence the
    // factor 4. No picture is allocated in this test, so Start itself must manage without memory
    // for the whole frame.
    EXPECT_EQ(sharpener.Start(1, kWidest, 1), uint64_t{4} * kWidest <= reachable);
    EXPECT_EQ(sharpener.Start(100000, 100000, 2), uint64_t{300000} * 100000 <= reachable);
}

// --- one object across changing settings and sizes ---

TEST(FrameSharpener, SettingsMayChangeFromFrameToFrame) {
    FrameSharpener sharpener;
    ASSERT_TRUE(sharpener.Start(45, 26, 4));
    // Neighbouring entries change one thing where possible: the radius, then the amount, then
    // threshold and picture, then the radius again. The last entry repeats the first, so settings
    // kept from the frames between would show.
    const FrameCase frames[] = {
        {45, 26, 1, 250, 0, Picture::Random}, {45, 26, 100, 250, 0, Picture::Random},
        {45, 26, 100, 99, 0, Picture::Random}, {45, 26, 100, 99, 7, Picture::Gradient},
        {45, 26, 13, 99, 7, Picture::Gradient}, {45, 26, 1, 250, 0, Picture::Random},
    };
    for (const FrameCase& f : frames) {
        const std::vector<uint8_t> source = Picture(f);
        ASSERT_EQ(Fast(sharpener, source, f), Reference(source, f)) << f;
    }
    // Started again without a Stop in between, with a size that is narrower and taller than before
    // and a different thread count.
    ASSERT_TRUE(sharpener.Start(12, 70, 3));  // restarting for another size
    const FrameCase tall{12, 70, 20, 250, 0, Picture::Random};
    const std::vector<uint8_t> source = Picture(tall);
    EXPECT_EQ(Fast(sharpener, source, tall), Reference(source, tall));
}

TEST(FrameSharpener, SettingsOutOfRangeAreClamped) {
    FrameSharpener sharpener;
    ASSERT_TRUE(sharpener.Start(20, 20, 2));
    const std::vector<uint8_t> source = RandomFrame(20, 20, RowStride(20), 9);
    std::vector<uint8_t> clamped(source.size(), kSentinel), inRange(source.size(), kSentinel);
    // Radius and amount lie above their ranges and the threshold below its own, so the result must
    // equal that of the largest radius, the largest amount and the smallest threshold.
    sharpener.Sharpen(source.data(), clamped.data(), 500, 9999, -4);
    sharpener.Sharpen(source.data(), inRange.data(), kMaxRadius, kMaxAmount, kMinThreshold);
    EXPECT_EQ(clamped, inRange);
}

TEST(FrameSharpener, StartsOnlyForRealSizesAndStopsIdempotently) {
    FrameSharpener sharpener;
    EXPECT_FALSE(sharpener.Started());
    EXPECT_EQ(sharpener.Threads(), 0);
    // Zero and negative values are tried in each dimension. The first element names std::pair,
    // which gives the list its type, so the rest can be plain braces.
    for (const auto& [w, h] : {std::pair{0, 4}, {4, 0}, {-1, 4}, {4, -3}}) {
        EXPECT_FALSE(sharpener.Start(w, h)) << w << "x" << h;
        EXPECT_FALSE(sharpener.Started());
    }
    // Width 4 gives rows of 12 bytes with no padding, so the destination can match the source in
    // all 48 bytes further down.
    std::vector<uint8_t> source(RowStride(4) * 4, 1), destination(source.size(), kSentinel);
    sharpener.Sharpen(source.data(), destination.data(), 1, 250, 0);  // not started: nothing
    EXPECT_EQ(destination, std::vector<uint8_t>(source.size(), kSentinel));

    ASSERT_TRUE(sharpener.Start(4, 4, 100));
    EXPECT_TRUE(sharpener.Started());
    EXPECT_EQ(sharpener.Threads(), 4);  // at most one band a row
    // A start that fails keeps the frames the object was started for.
    EXPECT_FALSE(sharpener.Start(0, 8));
    ASSERT_TRUE(sharpener.Started());
    sharpener.Sharpen(source.data(), destination.data(), 1, 250, 0);
    // In a frame of one value each pixel equals its blur, so there is no difference to amplify,
    // whatever the amount.
    EXPECT_EQ(destination, source) << "a flat frame comes back unchanged";
    sharpener.Stop();
    // A second Stop on an object that is already stopped must do nothing.
    sharpener.Stop();
    EXPECT_FALSE(sharpener.Started());
    EXPECT_EQ(sharpener.Threads(), 0);
}

TEST(FrameSharpener, UnsupportedPathsFallBack) {
    FrameSharpener sharpener;
    EXPECT_EQ(sharpener.UseInstructionSet(InstructionSet::Scalar), InstructionSet::Scalar);
    // What the request for AVX2 led to: AVX2 itself or, on a processor without it, a narrower
    // path. The wider AVX-512 paths are not asked for here.
    const InstructionSet widest = sharpener.UseInstructionSet(InstructionSet::Avx2);
    EXPECT_EQ(widest == InstructionSet::Avx2, InstructionSetSupported(InstructionSet::Avx2));
    EXPECT_EQ(sharpener.ActiveInstructionSet(), widest);
    // Each path falls back to the first supported one at or after it in the list, widest first.
    for (std::size_t i = 0; i < kPaths.size(); ++i) {
        // The search ends at the latest at the last entry, Scalar, which each processor supports.
        // On a processor with AVX2 but no AVX-512, entries 0 and 1 both lead to entry 2.
        std::size_t fallback = i;
        while (!InstructionSetSupported(kPaths[fallback])) ++fallback;
        EXPECT_EQ(SupportedInstructionSet(kPaths[i]), kPaths[fallback]) << PathName(kPaths[i]);
        EXPECT_EQ(sharpener.UseInstructionSet(kPaths[i]), kPaths[fallback]) << PathName(kPaths[i]);
    }
}

TEST(InstructionSets, ListedWidestFirstAndScalarRunsEverywhere) {
    // An ASSERT, because the indexing below would read past the end of a shorter list.
    ASSERT_EQ(kPaths.size(), 5u);
    EXPECT_EQ(kPaths[0], InstructionSet::Avx512Vbmi);
    EXPECT_EQ(kPaths[1], InstructionSet::Avx512);
    EXPECT_EQ(kPaths[2], InstructionSet::Avx2);
    EXPECT_EQ(kPaths[3], InstructionSet::Sse2);
    EXPECT_EQ(kPaths.back(), InstructionSet::Scalar);
    EXPECT_TRUE(InstructionSetSupported(InstructionSet::Scalar));
#if defined(QTZ_ENGINE_X86)
    EXPECT_TRUE(InstructionSetSupported(InstructionSet::Sse2));
#endif
    // The lookups need VBMI on top of AVX-512.
    if (InstructionSetSupported(InstructionSet::Avx512Vbmi)) {
        EXPECT_TRUE(InstructionSetSupported(InstructionSet::Avx512));
    }
}

TEST(InstructionSets, EveryNameIsParsedBackAndNoOtherText) {
    EXPECT_STREQ(InstructionSetName(InstructionSet::Scalar), "scalar");
    EXPECT_STREQ(InstructionSetName(InstructionSet::Sse2), "sse2");
    EXPECT_STREQ(InstructionSetName(InstructionSet::Avx2), "avx2");
    EXPECT_STREQ(InstructionSetName(InstructionSet::Avx512), "avx512");
    EXPECT_STREQ(InstructionSetName(InstructionSet::Avx512Vbmi), "avx512vbmi");
    for (const InstructionSet path : kPaths) {
        EXPECT_EQ(InstructionSetNamed(InstructionSetName(path)), path) << PathName(path);
    }
    // Matching is exact: other letter case, a space before or after, a shortened name and a longer
    // one must all give no value.
    for (const char* text :
         {"", "AVX2", "avx", "avx-512", "avx512bw", "avx512vbmi ", "vbmi", "sse", "sse2 ", " scalar", "none"}) {
        EXPECT_EQ(InstructionSetNamed(text), std::nullopt) << '"' << text << '"';
    }
}

// Sets an environment variable, or removes it when value is null. On Windows an empty value
// removes it too, since _putenv_s has no separate call for that.
void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value == nullptr ? "" : value);
#else
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
#endif
}

TEST(FrameSharpener, EnvironmentChoosesPathAndThreads) {
    // Each change must show in the very next call, so DefaultInstructionSet cannot keep an earlier
    // answer.
    SetVariable("QTZ_USM_ISA", "scalar");
    EXPECT_EQ(DefaultInstructionSet(), InstructionSet::Scalar);
    // A temporary object is enough, because the variable is taken into account when a sharpener is
    // constructed.
    EXPECT_EQ(FrameSharpener().ActiveInstructionSet(), InstructionSet::Scalar);
    SetVariable("QTZ_USM_ISA", "sse2");
    EXPECT_EQ(DefaultInstructionSet(),
              InstructionSetSupported(InstructionSet::Sse2) ? InstructionSet::Sse2 : InstructionSet::Scalar);
    SetVariable("QTZ_USM_ISA", nullptr);
    EXPECT_NE(DefaultInstructionSet(), InstructionSet::Scalar);
    const InstructionSet widest = SupportedInstructionSet(kPaths[0]);
    // Every name is parsed, the widest too: asked for after a narrower one, it must come back.
    for (const InstructionSet path : kPaths) {
        SetVariable("QTZ_USM_ISA", "scalar");
        ASSERT_EQ(DefaultInstructionSet(), InstructionSet::Scalar);
        SetVariable("QTZ_USM_ISA", InstructionSetName(path));
        EXPECT_EQ(DefaultInstructionSet(), SupportedInstructionSet(path)) << PathName(path);
        EXPECT_EQ(FrameSharpener().ActiveInstructionSet(), SupportedInstructionSet(path)) << PathName(path);
    }
    // Text that names no path, the empty string included, counts as no choice and gives the widest
    // supported path, not an error and not the scalar one.
    for (const char* text : {"", "AVX2", "sse", "avx-512", "fastest"}) {
        SetVariable("QTZ_USM_ISA", text);
        EXPECT_EQ(DefaultInstructionSet(), widest) << '"' << text << '"';
    }
    // Cleared so that tests running later in the same process see the default path again.
    SetVariable("QTZ_USM_ISA", nullptr);

    SetVariable("QTZ_USM_THREADS", "3");
    EXPECT_EQ(DefaultThreadCount(), 3);
    FrameSharpener sharpener;
    // Eight rows leave room for all three threads, so the limit of one band a row does not hide
    // the variable's value.
    ASSERT_TRUE(sharpener.Start(8, 8));
    EXPECT_EQ(sharpener.Threads(), 3);
    SetVariable("QTZ_USM_THREADS", "1000");
    EXPECT_EQ(DefaultThreadCount(), kMaxThreads);
    SetVariable("QTZ_USM_THREADS", nullptr);
    EXPECT_GE(DefaultThreadCount(), 1);
    EXPECT_LE(DefaultThreadCount(), kMaxThreads);
}

// Keeps the process to the first `count` processors of its affinity while it lives (on Linux the
// calling thread's affinity, which the engine reads and new threads inherit).
class AffinityLimit {
public:
    // Applied() tells whether the limit took effect. If the masks cannot be read, the constructor
    // returns early with applied_ still false and the destructor then changes nothing.
    explicit AffinityLimit(int32_t count) {
#ifdef _WIN32
        DWORD_PTR system = 0;
        if (!GetProcessAffinityMask(GetCurrentProcess(), &saved_, &system)) return;
        DWORD_PTR limited = 0;
        int32_t taken = 0;
        // Takes the lowest set bits first: with saved_ = 0b1100 and count 1 the limit is 0b0100.
        // Shifting the last bit out gives 0, which ends the loop when there are fewer processors
        // than asked for.
        for (DWORD_PTR bit = 1; bit != 0 && taken < count; bit <<= 1) {
            if (saved_ & bit) {
                limited |= bit;
                ++taken;
            }
        }
        // The && stops before the call when too few processors were found, so the affinity is then
        // left as it was.
        applied_ = taken == count && SetProcessAffinityMask(GetCurrentProcess(), limited);
#else
        CPU_ZERO(&saved_);
        // Process id 0 means the calling thread, so the object has to be destroyed on the thread
        // that created it for the restore to reach the same one.
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        cpu_set_t limited;
        CPU_ZERO(&limited);
        int32_t taken = 0;
        for (int32_t cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &limited);
                ++taken;
            }
        }
        applied_ = taken == count && sched_setaffinity(0, sizeof limited, &limited) == 0;
#endif
    }
    ~AffinityLimit() {
        if (!applied_) return;
#ifdef _WIN32
        SetProcessAffinityMask(GetCurrentProcess(), saved_);
#else
        sched_setaffinity(0, sizeof saved_, &saved_);
#endif
    }
    // A copy would restore the saved affinity a second time, possibly while another limit is in
    // force.
    AffinityLimit(const AffinityLimit&) = delete;
    AffinityLimit& operator=(const AffinityLimit&) = delete;
    bool Applied() const { return applied_; }

private:
    bool applied_ = false;
#ifdef _WIN32
    DWORD_PTR saved_ = 0;
#else
    cpu_set_t saved_;
#endif
};

TEST(FrameSharpener, DefaultThreadsFollowTheProcessAffinity) {
    SetVariable("QTZ_USM_THREADS", nullptr);
    // Read before any limit is applied; it decides which counts can be tried and is what the last
    // two checks expect to find again.
    const int32_t usable = UsableProcessorCount();
    for (const int32_t count : {1, 2}) {
        if (count > usable) continue;
        // Declared before the sharpener, so worker threads are created under the limit and are
        // gone again before the destructor lifts it.
        AffinityLimit limit(count);
        ASSERT_TRUE(limit.Applied()) << count;
        EXPECT_EQ(UsableProcessorCount(), count);
        EXPECT_EQ(DefaultThreadCount(), count);
        FrameSharpener sharpener;
        ASSERT_TRUE(sharpener.Start(64, 48));
        EXPECT_EQ(sharpener.Threads(), count);

        // Overrides still win, and more threads than processors still give the reference's bytes.
        SetVariable("QTZ_USM_THREADS", "5");
        EXPECT_EQ(DefaultThreadCount(), 5);
        SetVariable("QTZ_USM_THREADS", nullptr);
        const FrameCase f{64, 48, 30, 250, 0, Picture::Random};
        // An explicit count is taken as given although just one or two processors are usable,
        // which makes the six threads share them.
        ASSERT_TRUE(sharpener.Start(f.width, f.height, 6));
        EXPECT_EQ(sharpener.Threads(), 6);
        const std::vector<uint8_t> source = Picture(f);
        // Several frames on the same crowded workers, so that handing over from one frame to the
        // next is tested as well as the first start.
        for (int32_t frame = 0; frame < 3; ++frame) {
            ASSERT_EQ(Fast(sharpener, source, f), Reference(source, f)) << "processors " << count;
        }
    }
    // The loop's scope has ended, so this also checks that AffinityLimit put the original affinity
    // back.
    EXPECT_EQ(UsableProcessorCount(), usable);
    EXPECT_EQ(DefaultThreadCount(), std::min(usable, kMaxThreads));
}

// The fast path also agrees with the independent computation the reference is tested against.
TEST(FrameSharpener, MatchesTheIndependentComputation) {
    // The radius of 45 is larger than both sides of the frame, so the kernel reaches beyond the
    // edges at each pixel.
    const FrameCase f{37, 19, 45, 137, 3, Picture::Random};
    const std::vector<uint8_t> source = Picture(f);
    FrameSharpener sharpener;
    ASSERT_TRUE(sharpener.Start(f.width, f.height, 3));
    std::vector<uint8_t> result = Fast(sharpener, source, f);
    std::vector<uint8_t> expected =
        TestSupport::IndependentSharpen(source, f.width, f.height, RowStride(f.width), f.radius, f.amount, f.threshold);
    // The independent computation copies padding from the source; ours leaves it alone.
    for (int32_t y = 0; y < f.height; ++y) {
        // Width 37 gives 111 bytes of picture in a row of 112, so one byte a row is overwritten
        // with the sentinel before the whole buffers are compared.
        for (std::size_t i = 3 * static_cast<std::size_t>(f.width); i < RowStride(f.width); ++i) {
            expected[static_cast<std::size_t>(y) * RowStride(f.width) + i] = kSentinel;
        }
    }
    EXPECT_EQ(result, expected);
}

}  // namespace
