/*
 * Runs frames from one stream to another through the sharpening engine, in buffers that are
 * allocated once and reused for each frame. Create checks the size, allocates the buffers and
 * starts the engine, turning failures into a message. Run then reads a packed frame, spreads its
 * rows to the engine's padded stride, sharpens, packs the result into the same buffer and writes
 * it. When a benchmark was asked for, Run also keeps the first unsharpened frame, so Benchmark has
 * something to time only after Run.
 */
#include "RawVideoSharpener.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <new>

namespace {

// Each side stays well inside the engine's 32-bit pixel arithmetic.
constexpr int32_t kLargestSide = 1 << 24;

// Bytes the tool holds for one frame size (the packed frame as read and written, the padded
// frames the engine reads and writes), or 0 when that does not even fit in a size_t. The
// engine's own work memory is small and its Start refuses what it cannot have.
std::size_t BytesNeeded(int32_t width, int32_t height) {
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    // Rows are rounded up to a multiple of 4 bytes: a width of 5 gives (120 + 31) / 32 * 4 = 16
    // bytes for 15 bytes of pixels.
    const uint64_t padded = (w * 24 + 31) / 32 * 4;
    // One packed and two padded frames. With sides up to kLargestSide, which Create tests first,
    // this cannot overflow 64 bits; 1920x1080 gives 6220800 + 12441600 = 18662400 bytes.
    const uint64_t total = 3 * w * h + 2 * padded * h;
    if (total > std::numeric_limits<std::size_t>::max() / 2) return 0;
    return static_cast<std::size_t>(total);
}

}  // namespace

std::unique_ptr<RawVideoSharpener> RawVideoSharpener::Create(const SharpenOptions& options,
                                                             std::string& error) {
    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    if (options.width > kLargestSide || options.height > kLargestSide ||
        BytesNeeded(options.width, options.height) == 0) {
        error = "frame size " + size + " is too large for memory";
        return nullptr;
    }
    try {
        // The constructor is private, so std::make_unique cannot be used. It allocates all the
        // frame buffers and may throw, which the handlers below turn into a message.
        std::unique_ptr<RawVideoSharpener> sharpener(new RawVideoSharpener(options));
        if (!sharpener->sharpener_.Start(options.width, options.height, options.threads)) {
            error = "frame size " + size + " is too large for memory";
            return nullptr;
        }
        return sharpener;
    } catch (const std::bad_alloc&) {
        error = "frame size " + size + " is too large for memory";
        return nullptr;
    } catch (const std::length_error&) {
        // A vector throws this instead of bad_alloc when the count exceeds its max_size.
        error = "frame size " + size + " is too large for memory";
        return nullptr;
    }
}

// Members are initialized in the order the class declares them: the strides must stay declared
// before the buffers sized from them, and source_ before destination_ and firstFrame_.
RawVideoSharpener::RawVideoSharpener(const SharpenOptions& options)
    : options_(options),
      packedStride_(3 * static_cast<std::size_t>(options.width)),
      paddedStride_(SharpenEngine::RowStride(options.width)),
      packed_(packedStride_ * static_cast<std::size_t>(options.height)),
      source_(paddedStride_ * static_cast<std::size_t>(options.height)),
      destination_(source_.size()),
      firstFrame_(options.benchmarkRuns > 0 ? source_.size() : 0) {}

StreamResult RawVideoSharpener::Run(std::FILE* input, std::FILE* output) {
    StreamResult result;
    const std::size_t height = static_cast<std::size_t>(options_.height);
    for (;;) {
        // fread keeps reading until the frame is full, the input ends or an error occurs, so short
        // reads from a pipe do not split a frame.
        const std::size_t got = std::fread(packed_.data(), 1, packed_.size(), input);
        if (got < packed_.size() && std::ferror(input)) {
            result.outcome = StreamResult::Outcome::ReadFailed;
            result.error = std::string("cannot read input: ") + std::strerror(errno);
            return result;
        }
        // The input ended exactly between two frames, or was empty; the outcome is still Complete.
        if (got == 0) return result;
        // With 4x2 frames of 24 bytes, an input of 30 bytes writes one frame and stops here with
        // got = 6.
        if (got < packed_.size()) {
            result.outcome = StreamResult::Outcome::PartialFrame;
            result.error = "input ends with a partial frame of " + std::to_string(got) +
                           " bytes (a frame is " + std::to_string(packed_.size()) +
                           " bytes): is --size the input's size? ffprobe tells it (see --help)";
            return result;
        }

        for (std::size_t y = 0; y < height; ++y) {
            std::memcpy(&source_[y * paddedStride_], &packed_[y * packedStride_], packedStride_);
        }
        // Copied before sharpening, so the benchmark works on original pixels. firstFrame_ is
        // non-empty only when benchmark runs were requested.
        if (result.frames == 0 && !firstFrame_.empty()) {
            firstFrame_ = source_;
            haveFirstFrame_ = true;
        }
        sharpener_.Sharpen(source_.data(), destination_.data(), options_.radius, options_.amount,
                           options_.threshold);
        for (std::size_t y = 0; y < height; ++y) {
            std::memcpy(&packed_[y * packedStride_], &destination_[y * paddedStride_], packedStride_);
        }

        if (std::fwrite(packed_.data(), 1, packed_.size(), output) != packed_.size()) {
            result.outcome = StreamResult::Outcome::WriteFailed;
            result.error = std::string("cannot write output: ") + std::strerror(errno);
            return result;
        }
        ++result.frames;
    }
}

bool RawVideoSharpener::Benchmark(BenchmarkResult& result) {
    if (!haveFirstFrame_) return false;
    // Untimed frames first: the processor's clock and a new process's surroundings (Wine's
    // services, for one) take a moment to settle, which would otherwise count in short runs.
    const auto warmUpEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    do {
        sharpener_.Sharpen(firstFrame_.data(), destination_.data(), options_.radius, options_.amount,
                           options_.threshold);
    } while (std::chrono::steady_clock::now() < warmUpEnd);
    // Never empty: haveFirstFrame_ is set only when benchmarkRuns is above 0, so front() below is
    // valid.
    std::vector<double> times(static_cast<std::size_t>(options_.benchmarkRuns));
    for (double& ms : times) {
        const auto start = std::chrono::steady_clock::now();
        sharpener_.Sharpen(firstFrame_.data(), destination_.data(), options_.radius, options_.amount,
                           options_.threshold);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    result.threads = sharpener_.Threads();
    result.minimumMs = times.front();
    // An even count averages the two middle times: 2, 3, 5 and 10 ms give (3 + 5) / 2 = 4 ms.
    result.medianMs = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    return true;
}
