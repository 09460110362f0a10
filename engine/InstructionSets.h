// The instruction sets of the fast path as entries of one table (made in InstructionSets.cpp from
// InstructionSetTable.h) that every lookup, check and list walks.
#pragma once

#include "FastKernels.h"
#include "FrameSharpener.h"

namespace SharpenEngine {

struct InstructionSetEntry {
    InstructionSet set;
    const char* name;
    bool (*supported)();  // this build has the path and this processor can run it
    const KernelSet& (*kernels)();
};

// Widest first; the last one, scalar, runs everywhere.
const InstructionSetEntry* InstructionSetTableBegin();
const InstructionSetEntry* InstructionSetTableEnd();

const InstructionSetEntry& InstructionSetEntryOf(InstructionSet set);

}  // namespace SharpenEngine
