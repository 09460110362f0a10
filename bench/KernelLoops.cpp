// Times the inner loops alone, on rows that stay in the cache: each instruction set's row pass
// (blurRow) and column pass with the combine (blurCombine, or by blocks where the frame takes
// them) over one 1080p row, so that a loop's shape can be measured without the frame around it.
// Built by every preset, x86-64 and 32-bit x86, natively and for Windows; bench/run.sh prints all
// four, the Windows ones under Wine.
// usage: kernel_loops [radius ...]   (default 1 10 100; amount 250, threshold 0)
#include "FastKernels.h"
#include "InstructionSets.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace SharpenEngine;

namespace {

constexpr int32_t kRowBytes = 1920 * 3;
// Ring rows this far apart, off the multiples of 4096 that would alias the stores.
constexpr std::size_t kRowPitch = kRowBytes + 192;

// The fastest of `rounds` rounds of `calls` calls, in ns per call.
template <class Call>
double BestNs(Call call) {
    constexpr int32_t kRounds = 25;
    constexpr int32_t kCalls = 200;
    double best = 1e30;
    for (int32_t round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int32_t n = 0; n < kCalls; ++n) call();
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / kCalls);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int32_t> radii;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const long radius = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || radius < kMinRadius || radius > kMaxRadius) {
            std::fprintf(stderr, "kernel_loops: a radius is %d to %d: %s\n", kMinRadius, kMaxRadius, argv[i]);
            return 2;
        }
        radii.push_back(static_cast<int32_t>(radius));
    }
    if (radii.empty()) radii = {1, 10, 100};

    std::mt19937 random(7);
    const auto randomBytes = [&](std::size_t count) {
        std::vector<uint8_t> bytes(count);
        for (auto& byte : bytes) byte = static_cast<uint8_t>(random() >> 24);
        return bytes;
    };
    const std::vector<uint8_t> row = randomBytes(kRowBytes + 3 * (kMaxKernelTaps - 1));
    // Rows of the ring, or for the column pass by blocks its blocks of four rows each.
    std::vector<uint8_t> ring = randomBytes(kRowPitch * kBlockRows * BlockSpan((kMaxKernelTaps - 1) / 2) + 64);
    const std::vector<uint8_t> source = randomBytes(kRowBytes);
    std::vector<uint8_t> blurred(kRowBytes), out(kRowBytes);
    std::vector<uint8_t> staged(kRowPitch * kBlockRows);  // the four rows of a block in the making
    std::vector<uint8_t> table(kCombineTableSize);
    CombinePlan combine;
    combine.table = table.data();
    PlanCombine(250, 0, combine);

    std::printf("%d-bit build, one %d-byte row, ns per row (the fastest of 25 rounds of 200)\n",
                static_cast<int>(8 * sizeof(void*)), kRowBytes);
    std::printf("| instruction set | radius | row pass | column pass and combine |\n|---|---|---|---|\n");
    for (const InstructionSetEntry* entry = InstructionSetTableBegin(); entry != InstructionSetTableEnd(); ++entry) {
        if (entry->set == InstructionSet::Scalar || !entry->supported()) continue;
        const KernelSet& kernels = entry->kernels();
        for (const int32_t radius : radii) {
            BlurPlan plan;
            PlanBlur(radius, plan);
            double rowNs = 0;
            double columnNs = 0;
            if (TakesBlocks(kernels, plan)) {
                // As the frame does it there: four rows blurred and moved into a block together (the
                // time given is a row's), the columns from the blocks, then the combine.
                const std::size_t blockBytes = kBlockRows * kRowPitch;
                const int32_t ringBlocks = BlockSpan(plan.half);
                BlockTaps groups[kMaxBlockGroups];
                const int32_t count =
                    PlanBlockTaps(plan, 4 * kMaxKernelTaps, 8 * kMaxKernelTaps, ring.data(), blockBytes, ringBlocks, groups);
                const uint8_t* lanes[kBlockRows];
                for (int32_t r = 0; r < kBlockRows; ++r) lanes[r] = staged.data() + static_cast<std::size_t>(r) * kRowPitch;
                rowNs = BestNs([&] {
                    for (int32_t r = 0; r < kBlockRows; ++r) {
                        kernels.blurRow(row.data(), plan, staged.data() + static_cast<std::size_t>(r) * kRowPitch, kRowBytes);
                    }
                    kernels.toBlock(lanes, ring.data(), kRowBytes);
                }) / kBlockRows;
                columnNs = BestNs([&] {
                    kernels.blurBlocks(groups, count, plan, blurred.data(), kRowBytes);
                    kernels.combine(source.data(), blurred.data(), out.data(), kRowBytes, combine);
                });
            } else {
                const uint8_t* rows[kMaxKernelTaps];
                for (int32_t m = 0; m <= 2 * plan.half; ++m) rows[m] = ring.data() + static_cast<std::size_t>(m) * kRowPitch;
                rowNs = BestNs([&] { kernels.blurRow(row.data(), plan, out.data(), kRowBytes); });
                columnNs = BestNs([&] {
                    kernels.blurCombine(rows, plan, source.data(), blurred.data(), out.data(), kRowBytes, combine);
                });
            }
            std::printf("| %s | %d | %.0f | %.0f |\n", entry->name, radius, rowNs, columnNs);
        }
    }
    return 0;
}
