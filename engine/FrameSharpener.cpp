// The fast frame driver. The frame is cut into tiles: a band of rows per thread, in strips of
// columns narrow enough for the cache. A tile blurs the rows it needs (N more above and below, N
// more pixels left and right) into a ring of 2N + 1 row-blurred rows, blurs the columns straight
// from that ring and combines each finished row with the source at once. The row-blurred bytes
// are truncated to 8 bits, as the reference stores them, and the column blur reads them in the
// same symmetric order, so the transposition of the reference is not needed.
//
//   StripsFor, RingStride, CopyShort    the tiling and the edges' padded copies
//   Session::SharpenTile                one tile: row pass into the ring (or blocks), column pass
//                                       and combine, through the chosen KernelSet
//   FrameSharpener                      Start, Stop and Sharpen of FrameSharpener.h
//
// Covered by FrameSharpenerTest.cpp: whole frames against SharpenFrame on every instruction set,
// shapes, thread counts, tilings, layouts and rounding modes.
#include "FrameSharpener.h"

#include "FastKernels.h"
#include "InstructionSets.h"
#include "SharpenEngine.h"
#include "WorkerPool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

namespace SharpenEngine {

namespace {

constexpr int32_t kMaxHalfWidth = (kMaxKernelTaps - 1) / 2;

// The ring holds a kernel's 2N + 1 rows, or for the column pass by blocks the blocks they can
// fall in (up to 3 rows more) and the rows of the block in the making, one block more.
constexpr int32_t RingRows(int32_t half) { return std::max(2 * half + 1, kBlockRows * (BlockSpan(half) + 1)); }
constexpr int32_t kRingRows = RingRows(kMaxHalfWidth);

uint64_t RingStride(int32_t pixels) {
    return (3 * static_cast<uint64_t>(pixels) + 63) / 64 * 64;
}

// Pixels of a strip when width pixels are cut into `strips`: the widest of them.
int32_t WidestStrip(int32_t width, int32_t strips) { return (width - 1) / strips + 1; }

// Strips narrow enough that the widest kernel's ring stays within a typical L2 cache; smaller
// kernels use fewer, wider strips in the same ring buffer.
constexpr int32_t kStripPixels = 160 * 1024 / (3 * kMaxKernelTaps);

// The fewest strips (at most maxStrips, which always fit) whose ring of `taps` rows fits in
// ringCapacity bytes.
int32_t StripsFor(int32_t width, int32_t taps, int32_t maxStrips, uint64_t ringCapacity) {
    int32_t fewest = 1;
    while (fewest < maxStrips) {
        const int32_t middle = fewest + (maxStrips - fewest) / 2;
        if (RingStride(WidestStrip(width, middle)) * static_cast<uint64_t>(taps) <= ringCapacity) {
            maxStrips = middle;
        } else {
            fewest = middle + 1;
        }
    }
    return fewest;
}

// Pixels by an edge whose kernel leaves the frame are blurred from a short padded copy that
// replicates the end pixels; it covers at least kEdgePixels, so that it is blurred in vector steps
// too. Such a run is at most max(N, kEdgePixels) pixels, and its copy has N more on each side.
constexpr int32_t kEdgePixels = 11;
constexpr std::size_t kPaddedBytes =
    3 * static_cast<std::size_t>(std::max(kMaxHalfWidth, kEdgePixels) + 2 * kMaxHalfWidth);

// The middle of an edge's padded copy, a few dozen bytes, in 16-byte moves (the last overlapping
// the one before) that the compiler keeps inline: a call of the library's memcpy for so few bytes
// costs more than the copy, above all under Wine, whose memcpy is msvcrt's.
void CopyShort(uint8_t* to, const uint8_t* from, std::size_t bytes) {
    if (bytes < 16) {
        for (std::size_t i = 0; i < bytes; ++i) to[i] = from[i];
        return;
    }
    for (std::size_t i = 0; i < bytes - 16; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + bytes - 16, from + bytes - 16, 16);
}

}  // namespace

int32_t DefaultThreadCount() {
    long count = 0;
    if (const char* text = std::getenv("QTZ_USM_THREADS")) count = std::strtol(text, nullptr, 10);
    if (count <= 0) count = UsableProcessorCount();
    return static_cast<int32_t>(std::min<long>(count, kMaxThreads));
}

// One worker's scratch for the tile it works on: the ring of row-blurred rows, the padded copy of
// a row's edge and the column-blurred strip row that the scalar tails use. They lie in one block,
// each on whole cache lines, so that no two workers ever write to the same line.
struct TileScratch {
    std::vector<uint8_t> block;
    uint8_t* ringRows = nullptr;
    uint8_t* padded = nullptr;
    uint8_t* blurred = nullptr;
};

uint64_t WholeCacheLines(uint64_t bytes) { return (bytes + 63) / 64 * 64; }

struct FrameSharpener::Session {
    int32_t width = 0;
    int32_t height = 0;
    int32_t threads = 1;
    // A frame is a band of rows per thread times strips of columns, one task each. A band blurs
    // the 2N rows beyond its edges again, and at radius 100 on 15 threads that is more rows than
    // the band's own; yet more tiles, handed out as workers come free, cost more than those rows,
    // and so do the tilings that a count of the blurred pixels would choose. So each kernel takes
    // the fewest strips whose ring fits the cache.
    int32_t strips = 1;  // for the frame in flight
    int32_t stripsForHalf[kMaxHalfWidth + 1] = {};
    std::size_t stride = 0;  // of the source
    std::size_t ringStride = 0;
    std::size_t workBytes = 0;
    std::vector<TileScratch> scratch;
    std::vector<uint8_t> combineTable;
    CombinePlan combine;
    BlurPlan plan;
    WorkerPool pool;

    // The frame in flight.
    const KernelSet* kernels = nullptr;
    const uint8_t* source = nullptr;
    uint8_t* destination = nullptr;
    std::ptrdiff_t destinationStride = 0;

    void SharpenTile(int32_t tile, TileScratch& work);
    static void RunTile(void* context, int32_t tile, int32_t worker) {
        Session& session = *static_cast<Session*>(context);
        session.SharpenTile(tile, session.scratch[static_cast<std::size_t>(worker)]);
    }
};

void FrameSharpener::Session::SharpenTile(int32_t tile, TileScratch& work) {
    const int32_t band = tile / strips;
    const int32_t strip = tile % strips;
    const int32_t firstRow = static_cast<int32_t>(int64_t{height} * band / threads);
    const int32_t endRow = static_cast<int32_t>(int64_t{height} * (band + 1) / threads);
    const int32_t firstPixel = static_cast<int32_t>(int64_t{width} * strip / strips);
    const int32_t pixels = static_cast<int32_t>(int64_t{width} * (strip + 1) / strips) - firstPixel;
    const int32_t half = plan.half;
    const int32_t taps = 2 * half + 1;
    const int32_t stripBytes = 3 * pixels;
    uint8_t* padded = work.padded;
    const auto slotRow = [&](int32_t slot) { return work.ringRows + static_cast<std::size_t>(slot) * ringStride; };

    // Pixels whose kernel stays inside the frame, [inFrom, inTo), are blurred straight from the
    // source row, the others from a padded copy.
    const int32_t endPixel = firstPixel + pixels;
    const int32_t inFrom =
        firstPixel < half ? std::min(std::max(half, firstPixel + kEdgePixels), endPixel) : firstPixel;
    const int32_t inTo = endPixel > width - half
                             ? std::max(inFrom, std::min(width - half, endPixel - kEdgePixels))
                             : endPixel;
    const auto blurNearEdge = [&](const uint8_t* line, int32_t from, int32_t to, uint8_t* out) {
        if (from >= to) return;
        // Pixels [from - N, to + N): those left of the frame copies of its first pixel, those in
        // it one block, those right of it copies of its last pixel.
        const int32_t first = from - half;
        const int32_t inside = std::max(first, 0);
        const int32_t beyond = std::min(to + half, width);
        uint8_t* at = padded;
        for (int32_t p = first; p < inside; ++p, at += 3) std::memcpy(at, line, 3);
        CopyShort(at, line + 3 * static_cast<std::size_t>(inside), 3 * static_cast<std::size_t>(beyond - inside));
        at += 3 * (beyond - inside);
        for (int32_t p = beyond; p < to + half; ++p, at += 3) {
            std::memcpy(at, line + 3 * static_cast<std::size_t>(width - 1), 3);
        }
        kernels->blurRow(padded, plan, out + 3 * (from - firstPixel), 3 * (to - from));
    };

    if (TakesBlocks(*kernels, plan)) {
        // Rows four to a block: each row is blurred into the scratch row of its lane, and the four
        // go into their block together once the last is blurred (or the last row the band needs),
        // so rows are blurred up to the end of the block that holds row y + N. The lanes of rows
        // that the band does not blur keep what they held: a block's rows outside an output row's
        // window have a tap of 0.
        const int32_t ringBlocks = BlockSpan(half);
        const std::size_t blockBytes = kBlockRows * ringStride;
        uint8_t* lanes[kBlockRows];
        for (int32_t r = 0; r < kBlockRows; ++r) {
            lanes[r] = work.ringRows + static_cast<std::size_t>(ringBlocks) * blockBytes + static_cast<std::size_t>(r) * ringStride;
        }
        const int32_t lastNeeded = std::min(endRow - 1 + half, height - 1);
        int32_t blurredUpTo = std::max(firstRow - half, 0);
        for (int32_t y = firstRow; y < endRow; ++y) {
            const int32_t needed = std::min(std::min(y + half, height - 1) | (kBlockRows - 1), lastNeeded);
            for (; blurredUpTo <= needed; ++blurredUpTo) {
                const uint8_t* line = source + static_cast<std::size_t>(blurredUpTo) * stride;
                uint8_t* const staged = lanes[blurredUpTo % kBlockRows];
                blurNearEdge(line, firstPixel, inFrom, staged);
                if (inFrom < inTo) {
                    kernels->blurRow(line + 3 * static_cast<std::size_t>(inFrom - half), plan,
                                     staged + 3 * (inFrom - firstPixel), 3 * (inTo - inFrom));
                }
                blurNearEdge(line, inTo, endPixel, staged);
                if (blurredUpTo % kBlockRows == kBlockRows - 1 || blurredUpTo == lastNeeded) {
                    uint8_t* const block =
                        work.ringRows + static_cast<std::size_t>(blurredUpTo / kBlockRows % ringBlocks) * blockBytes;
                    kernels->toBlock(lanes, block, stripBytes);
                }
            }
            BlockTaps groups[kMaxBlockGroups];
            const int32_t count = PlanBlockTaps(plan, y, height, work.ringRows, blockBytes, ringBlocks, groups);
            kernels->blurBlocks(groups, count, plan, work.blurred, stripBytes);
            const std::size_t at = static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(firstPixel);
            uint8_t* const out = destination + static_cast<std::ptrdiff_t>(y) * destinationStride +
                                 3 * static_cast<std::ptrdiff_t>(firstPixel);
            kernels->combine(source + at, work.blurred, out, stripBytes, combine);
        }
        return;
    }

    const uint8_t* const firstRing = slotRow(0);
    const uint8_t* const lastRing = slotRow((height - 1) % taps);

    // Rows before `blurredUpTo` are in the ring (as far back as the ring reaches). Ring slots are
    // counted on, not divided out at every row, since a division a row counts in frames of narrow
    // rows.
    const auto nextSlot = [taps](int32_t slot) { return slot + 1 == taps ? 0 : slot + 1; };
    int32_t blurredUpTo = std::max(firstRow - half, 0);
    int32_t blurredSlot = blurredUpTo % taps;
    int32_t windowSlot = ((firstRow - half) % taps + taps) % taps;  // the slot of row y - N
    for (int32_t y = firstRow; y < endRow; ++y, windowSlot = nextSlot(windowSlot)) {
        const int32_t needed = std::min(y + half, height - 1);
        for (; blurredUpTo <= needed; ++blurredUpTo, blurredSlot = nextSlot(blurredSlot)) {
            const uint8_t* line = source + static_cast<std::size_t>(blurredUpTo) * stride;
            uint8_t* out = slotRow(blurredSlot);
            blurNearEdge(line, firstPixel, inFrom, out);
            if (inFrom < inTo) {
                kernels->blurRow(line + 3 * static_cast<std::size_t>(inFrom - half), plan,
                                 out + 3 * (inFrom - firstPixel), 3 * (inTo - inFrom));
            }
            blurNearEdge(line, inTo, endPixel, out);
        }
        // Rows y - N to y + N, those beyond the frame's edges its first or last row; the ring slot
        // of a row inside the frame is one on from the row before's.
        const uint8_t* columns[kMaxKernelTaps];
        int32_t slot = windowSlot;
        for (int32_t m = 0; m < taps; ++m) {
            const int32_t row = y - half + m;
            columns[m] = row < 0         ? firstRing
                         : row >= height ? lastRing
                                         : slotRow(slot);
            if (++slot == taps) slot = 0;
        }
        const std::size_t at = static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(firstPixel);
        uint8_t* const out = destination + static_cast<std::ptrdiff_t>(y) * destinationStride +
                             3 * static_cast<std::ptrdiff_t>(firstPixel);
        kernels->blurCombine(columns, plan, source + at, work.blurred, out, stripBytes, combine);
    }
}

FrameSharpener::FrameSharpener() : instructionSet_(DefaultInstructionSet()) {}

FrameSharpener::~FrameSharpener() { Stop(); }

bool FrameSharpener::Start(int32_t width, int32_t height, int32_t threads) {
    if (width < 1 || height < 1) return false;
    // Frames that no buffer could hold are refused before anything is sized for them. rowBytes
    // is RowStride(width) without its overflow in a 32-bit size_t.
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
    constexpr uint64_t kAddressable = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
    if (rowBytes > kAddressable / static_cast<uint64_t>(height)) return false;
    if (threads <= 0) threads = DefaultThreadCount();
    threads = std::min(threads, kMaxThreads);
    threads = std::min(threads, height);

    // Each worker's scratch is sized for the tile shapes that can come: as few strips as let a
    // kernel's ring of 2N + 1 rows fit the ring buffer, which is sized for the widest kernel in
    // strips of at most kStripPixels. So the scratch does not grow with the frame.
    const int32_t maxStrips = (width - 1) / kStripPixels + 1;
    const uint64_t ringCapacity = RingStride(WidestStrip(width, maxStrips)) * kRingRows;
    int32_t stripsForHalf[kMaxHalfWidth + 1] = {};
    uint64_t widestStripBytes = 0;
    for (int32_t radius = kMinRadius; radius <= kMaxRadius; ++radius) {
        const int32_t half = KernelHalfWidth(BlurSigma(radius));
        if (stripsForHalf[half] != 0) continue;
        stripsForHalf[half] = StripsFor(width, RingRows(half), maxStrips, ringCapacity);
        const uint64_t stripBytes = 3 * static_cast<uint64_t>(WidestStrip(width, stripsForHalf[half]));
        widestStripBytes = std::max(widestStripBytes, stripBytes);
    }
    // Ring rows start on cache lines too (ringStride is a multiple of 64), so that the column
    // pass's 32-byte loads never straddle two. 63 more bytes let the block start on a line.
    const uint64_t paddedAt = WholeCacheLines(ringCapacity);
    const uint64_t blurredAt = paddedAt + WholeCacheLines(kPaddedBytes);
    const uint64_t blockBytes = blurredAt + WholeCacheLines(widestStripBytes) + 63;
    const uint64_t workBytes = blockBytes * static_cast<uint64_t>(threads) + kCombineTableSize;

    try {
        std::unique_ptr<Session> session(new Session);
        session->width = width;
        session->height = height;
        session->threads = threads;
        std::copy(std::begin(stripsForHalf), std::end(stripsForHalf), std::begin(session->stripsForHalf));
        session->stride = static_cast<std::size_t>(rowBytes);
        session->workBytes = static_cast<std::size_t>(workBytes);
        session->scratch.resize(static_cast<std::size_t>(threads));
        for (TileScratch& work : session->scratch) {
            work.block.resize(static_cast<std::size_t>(blockBytes));
            const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(work.block.data());
            work.ringRows = work.block.data() + ((64 - address % 64) % 64);
            work.padded = work.ringRows + paddedAt;
            work.blurred = work.ringRows + blurredAt;
        }
        session->combineTable.resize(kCombineTableSize);
        session->combine.table = session->combineTable.data();
        if (!session->pool.Start(threads - 1)) return false;
        session_ = std::move(session);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

void FrameSharpener::Stop() { session_.reset(); }

bool FrameSharpener::Started() const { return session_ != nullptr; }

int32_t FrameSharpener::Threads() const { return session_ ? session_->threads : 0; }

std::size_t FrameSharpener::WorkBytes() const { return session_ ? session_->workBytes : 0; }

InstructionSet FrameSharpener::UseInstructionSet(InstructionSet wanted) {
    instructionSet_ = SupportedInstructionSet(wanted);
    return instructionSet_;
}

InstructionSet FrameSharpener::ActiveInstructionSet() const { return instructionSet_; }

void FrameSharpener::Sharpen(const uint8_t* source, uint8_t* destination, int32_t radius,
                             int32_t amount, int32_t threshold) {
    if (!session_) return;
    Sharpen(source, destination, static_cast<std::ptrdiff_t>(session_->stride), radius, amount, threshold);
}

void FrameSharpener::Sharpen(const uint8_t* source, uint8_t* destination, std::ptrdiff_t destinationStride,
                             int32_t radius, int32_t amount, int32_t threshold) {
    if (!session_) return;
    Session& s = *session_;
    const std::ptrdiff_t rowBytes = 3 * static_cast<std::ptrdiff_t>(s.width);
    if (destinationStride < rowBytes && destinationStride > -rowBytes) return;
    radius = std::min(std::max(radius, kMinRadius), kMaxRadius);
    amount = std::min(std::max(amount, kMinAmount), kMaxAmount);
    threshold = std::min(std::max(threshold, kMinThreshold), kMaxThreshold);
    if (s.plan.radius != radius) PlanBlur(radius, s.plan);
    if (s.combine.amount != amount || s.combine.threshold != threshold) {
        PlanCombine(amount, threshold, s.combine);
    }
    s.kernels = &InstructionSetEntryOf(instructionSet_).kernels();
    s.source = source;
    s.destination = destination;
    s.destinationStride = destinationStride;
    s.strips = s.stripsForHalf[s.plan.half];
    s.ringStride = static_cast<std::size_t>(RingStride(WidestStrip(s.width, s.strips)));
    s.pool.Run(s.threads * s.strips, &Session::RunTile, &s);
}

}  // namespace SharpenEngine
