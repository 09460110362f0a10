/*
 * Holds one table pairing each path with its name, its processor check and its kernels, and
 * answers every query by walking it. Lookups by value or by name return an entry's fields, while
 * the fallback walks down from the wanted entry until a check passes. That walk relies on the
 * table's order and on its last entry being supported everywhere.
 */
#include "InstructionSets.h"

#include <cstdlib>
#include <iterator>

namespace SharpenEngine {

namespace {

bool Always() { return true; }

#if defined(QTZ_ENGINE_X86)
// The processor has the instructions and the system saves their registers (the compiler's
// check reads both).
bool CpuHasAvx2() {
    // Detection runs once, on the first call; later calls return the stored answer.
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

bool CpuHasAvx512() {
    static const bool avx512 = [] {
        __builtin_cpu_init();
        // Requires AVX2 as well, so a processor that passes this check also passes the one for the
        // next entry down.
        return CpuHasAvx2() && __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
    }();
    return avx512;
}

// The byte permutes and, for the wide row pass, the byte dot products (every processor with VBMI
// but one early model has both).
bool CpuHasAvx512Vbmi() {
    static const bool vbmi = [] {
        __builtin_cpu_init();
        return CpuHasAvx512() && __builtin_cpu_supports("avx512vbmi") != 0 &&
               __builtin_cpu_supports("avx512vnni") != 0;
    }();
    return vbmi;
}
#else
bool Never() { return false; }
#endif

// Order matters: a new path goes before every narrower one, and scalar stays last, since it ends
// the fallback walk and answers for unknown values.
const InstructionSetEntry kTable[] = {
#if defined(QTZ_ENGINE_X86)
    {InstructionSet::Avx512Vbmi, "avx512vbmi", CpuHasAvx512Vbmi, Avx512VbmiKernels},
    {InstructionSet::Avx512, "avx512", CpuHasAvx512, Avx512Kernels},
    {InstructionSet::Avx2, "avx2", CpuHasAvx2, Avx2Kernels},
    {InstructionSet::Sse2, "sse2", Always, Sse2Kernels},
#else
    {InstructionSet::Avx512Vbmi, "avx512vbmi", Never, ScalarKernels},
    {InstructionSet::Avx512, "avx512", Never, ScalarKernels},
    {InstructionSet::Avx2, "avx2", Never, ScalarKernels},
    {InstructionSet::Sse2, "sse2", Never, ScalarKernels},
#endif
    {InstructionSet::Scalar, "scalar", Always, ScalarKernels},
};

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
