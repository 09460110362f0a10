// Runs PlanCombine for every amount and threshold: each plan compares the 16-bit formula with the
// reference's bytes for all 65536 source and blurred pairs and keeps the formula only where they
// agree everywhere. This lists where the table is needed instead. Native, not part of the tests
// (about 128 000 settings x 65536 pairs).
#include "FastKernels.h"
#include "FrameSharpener.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace SharpenEngine;

int main() {
    constexpr int32_t kAmounts = kMaxAmount + 1;
    std::vector<uint8_t> formula(static_cast<std::size_t>(kAmounts) * 256);
    std::atomic<int32_t> next{0};
    const auto work = [&] {
        std::vector<uint8_t> table(kCombineTableSize);
        CombinePlan plan;
        plan.table = table.data();
        for (int32_t amount = next++; amount < kAmounts; amount = next++) {
            for (int32_t threshold = 0; threshold < 256; ++threshold) {
                PlanCombine(amount, threshold, plan);
                formula[static_cast<std::size_t>(amount) * 256 + static_cast<std::size_t>(threshold)] = plan.formula;
            }
        }
    };
    std::vector<std::thread> threads;
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();

    int32_t tableSettings = 0;
    for (int32_t amount = 0; amount < kAmounts; ++amount) {
        int32_t needTable = 0;
        for (int32_t threshold = 0; threshold < 256; ++threshold) {
            needTable += !formula[static_cast<std::size_t>(amount) * 256 + static_cast<std::size_t>(threshold)];
        }
        if (needTable > 0) std::printf("amount %d: table for %d of 256 thresholds\n", amount, needTable);
        tableSettings += needTable;
    }
    std::printf("formula exact for %d of %d settings; the table serves the other %d\n",
                kAmounts * 256 - tableSettings, kAmounts * 256, tableSettings);
    return 0;
}
