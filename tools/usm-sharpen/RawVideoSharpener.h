// Sharpens a stream of packed BGR24 frames (rows of 3W bytes, top row first, no padding), as
// ffmpeg's rawvideo format carries them.
#pragma once

#include "FrameSharpener.h"
#include "SharpenEngine.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct SharpenOptions {
    int32_t width = 0;
    int32_t height = 0;
    int32_t radius = SharpenEngine::kDefaultRadius;
    int32_t amount = SharpenEngine::kDefaultAmount;
    int32_t threshold = SharpenEngine::kDefaultThreshold;
    int32_t threads = 0;         // 0: one per processor core
    int32_t benchmarkRuns = 0;   // 0: no benchmark
};

struct BenchmarkResult {
    int32_t threads = 0;
    double medianMs = 0;
    double minimumMs = 0;
};

struct StreamResult {
    enum class Outcome { Complete, PartialFrame, ReadFailed, WriteFailed };
    Outcome outcome = Outcome::Complete;
    std::string error;    // one line, unless complete
    uint64_t frames = 0;  // complete frames written
};

class RawVideoSharpener {
public:
    // Fails (returns null, with a message) when the frames do not fit in memory.
    static std::unique_ptr<RawVideoSharpener> Create(const SharpenOptions& options,
                                                     std::string& error);

    // Reads frames from input until its end and writes each sharpened frame to output.
    StreamResult Run(std::FILE* input, std::FILE* output);

    // Sharpens the first frame that Run read options.benchmarkRuns times in memory; false when
    // Run read no frame.
    bool Benchmark(BenchmarkResult& result);

private:
    explicit RawVideoSharpener(const SharpenOptions& options);

    SharpenOptions options_;
    std::size_t packedStride_;
    std::size_t paddedStride_;
    std::vector<uint8_t> packed_;
    std::vector<uint8_t> source_;
    std::vector<uint8_t> destination_;
    std::vector<uint8_t> firstFrame_;  // kept for the benchmark
    bool haveFirstFrame_ = false;
    SharpenEngine::FrameSharpener sharpener_;
};
