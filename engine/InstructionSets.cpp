// The table of InstructionSetTable.h as entries, and the lookups of FrameSharpener.h over it.
// Covered by FrameSharpenerTest.cpp (InstructionSets.*).
#include "InstructionSets.h"

#include <cstdlib>
#include <iterator>

namespace SharpenEngine {

namespace {

bool Always() { return true; }

#if defined(QTZ_ENGINE_X86)
// The processor has the instructions and the system saves their registers (the compiler's check
// reads both); the init makes the check safe before the runtime's own constructors have run.
#define QTZ_CPU_HAS(feature) (__builtin_cpu_init(), __builtin_cpu_supports(feature) != 0)
#define QTZ_ENTRY(set, name, kernels, test) {InstructionSet::set, name, [] { return test; }, kernels},
#else
bool Never() { return false; }
#define QTZ_ENTRY(set, name, kernels, test) {InstructionSet::set, name, Never, ScalarKernels},
#endif

const InstructionSetEntry kTable[] = {
    QTZ_X86_INSTRUCTION_SETS(QTZ_ENTRY)
    {InstructionSet::Scalar, "scalar", Always, ScalarKernels},
};

#undef QTZ_ENTRY

}  // namespace

const InstructionSetEntry* InstructionSetTableBegin() { return std::begin(kTable); }
const InstructionSetEntry* InstructionSetTableEnd() { return std::end(kTable); }

const InstructionSetEntry& InstructionSetEntryOf(InstructionSet set) {
    for (const InstructionSetEntry& entry : kTable) {
        if (entry.set == set) return entry;
    }
    // A value outside the table gets the scalar entry, so the returned reference is always valid.
    return kTable[std::size(kTable) - 1];
}

const std::vector<InstructionSet>& InstructionSets() {
    static const std::vector<InstructionSet> sets = [] {
        std::vector<InstructionSet> list;
        for (const InstructionSetEntry& entry : kTable) list.push_back(entry.set);
        return list;
    }();
    return sets;
}

const char* InstructionSetName(InstructionSet set) { return InstructionSetEntryOf(set).name; }

// The match is exact and case-sensitive: "avx2" is found, "AVX2" is not.
std::optional<InstructionSet> InstructionSetNamed(std::string_view name) {
    for (const InstructionSetEntry& entry : kTable) {
        if (name == entry.name) return entry.set;
    }
    return std::nullopt;
}

bool InstructionSetSupported(InstructionSet set) { return InstructionSetEntryOf(set).supported(); }

InstructionSet SupportedInstructionSet(InstructionSet wanted) {
    // With Avx512 wanted on a processor that stops at AVX2, the avx512 check fails, the next entry
    // passes and Avx2 is returned.
    const InstructionSetEntry* entry = &InstructionSetEntryOf(wanted);
    while (!entry->supported()) ++entry;
    return entry->set;
}

// The environment is read at each call, not cached.
InstructionSet DefaultInstructionSet() {
    InstructionSet wanted = kTable[0].set;
    if (const char* text = std::getenv("QTZ_USM_ISA")) {
        if (const std::optional<InstructionSet> named = InstructionSetNamed(text)) wanted = *named;
    }
    return SupportedInstructionSet(wanted);
}

}  // namespace SharpenEngine
