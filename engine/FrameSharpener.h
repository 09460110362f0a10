// The real-time engine: the same bytes as SharpenFrame, computed with SIMD on a pool of workers.
//
// Everything a frame needs is sized by Start, so Sharpen allocates nothing; the workers live from
// Start to Stop. No exception leaves this interface. The instruction sets are the rows of
// InstructionSetTable.h. Covered by FrameSharpenerTest.cpp.
#pragma once

#include "InstructionSetTable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace SharpenEngine {

#define QTZ_ENUMERATOR(set, name, kernels, test) set,
enum class InstructionSet { QTZ_X86_INSTRUCTION_SETS(QTZ_ENUMERATOR) Scalar };
#undef QTZ_ENUMERATOR

// Every path this engine knows, widest first (supported or not).
const std::vector<InstructionSet>& InstructionSets();

// The name of its row in InstructionSetTable.h ("avx2", ...), or "scalar".
const char* InstructionSetName(InstructionSet set);

// The path whose InstructionSetName is name; nothing for any other text.
std::optional<InstructionSet> InstructionSetNamed(std::string_view name);

// Whether this build has the path and this processor can run it.
bool InstructionSetSupported(InstructionSet set);

// wanted if it is supported, otherwise the widest supported path below it.
InstructionSet SupportedInstructionSet(InstructionSet wanted);

// The widest supported path, unless QTZ_USM_ISA names another (which then falls back as
// SupportedInstructionSet does); a name that is no path's is ignored.
InstructionSet DefaultInstructionSet();

// Workers used when Start is given no count: QTZ_USM_THREADS if set, otherwise the processors
// this process may run on (its affinity); at most kMaxThreads either way.
constexpr int32_t kMaxThreads = 16;
int32_t DefaultThreadCount();

class FrameSharpener {
public:
    FrameSharpener();
    ~FrameSharpener();
    FrameSharpener(const FrameSharpener&) = delete;
    FrameSharpener& operator=(const FrameSharpener&) = delete;

    // Sizes every buffer and starts the workers for frames of width x height (stride
    // RowStride(width)). threads <= 0: automatic. Returns false if the size is not at least 1x1,
    // if such a frame has more bytes than an address reaches, or if memory or threads cannot be
    // had; what the object held before (stopped, or started for another size) then stays, so a
    // caller can go on with the old frames. The new buffers are had before the old ones go.
    bool Start(int32_t width, int32_t height, int32_t threads = 0);

    // Joins the workers and frees the buffers; does nothing when not started.
    void Stop();

    bool Started() const;

    // Threads that work on a frame, the caller's included; 0 when not started.
    int32_t Threads() const;

    // Bytes of the buffers Start allocated (a few hundred kilobytes a thread whatever the frame
    // size); 0 when not started.
    std::size_t WorkBytes() const;

    // Chooses the path for the following frames; an unsupported one falls back to the widest
    // supported path below it. Returns the path that will be used.
    InstructionSet UseInstructionSet(InstructionSet wanted);
    InstructionSet ActiveInstructionSet() const;

    // Same contract as SharpenFrame: source and destination are distinct frames with
    // RowStride(width) rows; padding bytes are neither read nor written. Only between Start and
    // Stop, from one thread at a time. Settings are clamped into their ranges.
    void Sharpen(const uint8_t* source, uint8_t* destination, int32_t radius, int32_t amount,
                 int32_t threshold);

    // The same with rows of the destination laid out by the caller: output row y starts at
    // destination + y * destinationStride. The stride may be negative (rows stored bottom-up, with
    // destination at the last row of the buffer) and need not be a multiple of 4, but its magnitude
    // must be at least 3 * width; otherwise nothing is written. Only the 3 * width bytes of each
    // output row are written, and the destination is never read; it must not overlap the source.
    void Sharpen(const uint8_t* source, uint8_t* destination, std::ptrdiff_t destinationStride,
                 int32_t radius, int32_t amount, int32_t threshold);

private:
    struct Session;
    std::unique_ptr<Session> session_;
    InstructionSet instructionSet_;
};

}  // namespace SharpenEngine
