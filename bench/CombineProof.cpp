// Runs PlanCombine for every amount and threshold and proves each plan: the plan's own choice
// (the formula, the formula with its tie corrections, its byte lookups, or the table) is run
// through every combine loop this processor has on all 65536 source and blurred pairs and
// compared with CombineUnsharpLine. Prints how many settings use which variant and the settings
// that still need the table; exits non-zero on any mismatch. Native, not part of the tests (about
// 128 000 settings x 65536 pairs x each loop).
#include "FastKernels.h"
#include "FrameSharpener.h"
#include "InstructionSets.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace SharpenEngine;

namespace {

enum Variant { kPlainFormula, kCorrectedByRows, kCorrectedBySlots, kTable, kVariants };
const char* const kVariantNames[kVariants] = {"formula", "formula with tie corrections by byte rows",
                                              "formula with tie corrections by slots", "table"};

}  // namespace

int main() {
    constexpr int32_t kAmounts = kMaxAmount + 1;
    constexpr int32_t kPairs = 256 * 256;
    std::vector<const KernelSet*> sets;
    for (const InstructionSetEntry* entry = InstructionSetTableBegin(); entry != InstructionSetTableEnd(); ++entry) {
        if (entry->supported()) sets.push_back(&entry->kernels());
    }
    // Every pair, then a few more so that the vector loops also end on a scalar tail.
    constexpr int32_t kLength = kPairs + 2 + 3 * 7;  // whole pixels
    std::vector<uint8_t> source(kLength), blurred(kLength);
    for (int32_t i = 0; i < kLength; ++i) {
        source[static_cast<std::size_t>(i)] = static_cast<uint8_t>((i % kPairs) >> 8);
        blurred[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
    }

    std::vector<uint8_t> variant(static_cast<std::size_t>(kAmounts) * 256);
    std::vector<uint8_t> ties(static_cast<std::size_t>(kAmounts) * 256);
    std::atomic<int32_t> lookups{0};
    std::atomic<int32_t> next{0};
    std::atomic<int64_t> mismatches{0};
    const auto work = [&] {
        std::vector<uint8_t> table(kCombineTableSize);
        std::vector<uint8_t> expected(kLength), out(kLength);
        CombinePlan plan;
        plan.table = table.data();
        for (int32_t amount = next++; amount < kAmounts; amount = next++) {
            for (int32_t threshold = 0; threshold < 256; ++threshold) {
                PlanCombine(amount, threshold, plan);
                const std::size_t at = static_cast<std::size_t>(amount) * 256 + static_cast<std::size_t>(threshold);
                variant[at] = !plan.formula           ? kTable
                              : plan.tieCount == 0 ? kPlainFormula
                              : plan.tieNibbles    ? kCorrectedByRows
                                                   : kCorrectedBySlots;
                ties[at] = static_cast<uint8_t>(plan.tieCount);
                lookups += plan.lookup;
                expected = blurred;
                CombineUnsharpLine(source.data(), kLength / 3, expected.data(), amount, threshold);
                for (const KernelSet* set : sets) {
                    set->combine(source.data(), blurred.data(), out.data(), kLength, plan);
                    int64_t wrong = 0;
                    for (int32_t i = 0; i < kLength; ++i) {
                        wrong += out[static_cast<std::size_t>(i)] != expected[static_cast<std::size_t>(i)];
                    }
                    if (wrong > 0) {
                        std::printf("MISMATCH amount %d threshold %d: %lld bytes\n", amount, threshold,
                                    static_cast<long long>(wrong));
                        mismatches += wrong;
                    }
                }
            }
        }
    };
    std::vector<std::thread> threads;
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();

    int32_t perVariant[kVariants] = {};
    int32_t mostTies = 0;
    for (int32_t amount = 0; amount < kAmounts; ++amount) {
        int32_t needTable = 0;
        for (int32_t threshold = 0; threshold < 256; ++threshold) {
            const std::size_t at = static_cast<std::size_t>(amount) * 256 + static_cast<std::size_t>(threshold);
            ++perVariant[variant[at]];
            needTable += variant[at] == kTable;
            mostTies = std::max<int32_t>(mostTies, ties[at]);
        }
        if (needTable > 0) std::printf("amount %d: table for %d of 256 thresholds\n", amount, needTable);
    }
    std::printf("%zu combine loops checked on all %d pairs of each of %d settings\n", sets.size(), kPairs,
                kAmounts * 256);
    for (int32_t v = 0; v < kVariants; ++v) std::printf("%s: %d settings\n", kVariantNames[v], perVariant[v]);
    std::printf("at most %d tie differences corrected in one setting\n", mostTies);
    std::printf("byte lookups (the loops with a byte permute): %d settings\n", lookups.load());
    std::printf("%lld mismatched bytes\n", static_cast<long long>(mismatches.load()));
    return mismatches.load() == 0 ? 0 : 1;
}
