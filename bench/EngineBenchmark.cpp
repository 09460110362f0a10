// Per-frame time of the reference engine, the fast engine on one and on all threads, OpenCV's
// GaussianBlur + addWeighted on one and on all threads, and a memcpy of the frame; a summary with
// the ratios follows the usual Google Benchmark output. Nothing here is asserted.
#include "FrameSharpener.h"
#include "FrameWorkspace.h"
#include "SharpenEngine.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace SharpenEngine;

namespace {

// The OpenCV calls in this benchmark have no threshold, so the comparison is like for like only
// with threshold 0.
constexpr int32_t kAmount = 250;
constexpr int32_t kThreshold = 0;

// The name goes into the benchmark names, and the summaries find their times by those names.
struct Size {
    int32_t width;
    int32_t height;
    const char* name;
};
const Size kSizes[] = {{1920, 1080, "1080p"}, {3840, 2160, "2160p"}};
// Both registration and the printed tables loop over these radii, so a radius added here appears
// in both.
const int32_t kRadii[] = {1, 10, 100};

// The seed is fixed, so every benchmark of one size works on the same bytes. Padding after each
// row stays zero.
std::vector<uint8_t> TestFrame(const Size& size) {
    std::vector<uint8_t> frame(RowStride(size.width) * static_cast<std::size_t>(size.height));
    std::mt19937 random(1);
    for (int32_t y = 0; y < size.height; ++y) {
        for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(size.width); ++i) {
            // A smooth picture with noise on it, like camera footage.
            const int32_t base = static_cast<int32_t>((i / 3 + static_cast<std::size_t>(y)) % 256);
            // All three channels of a pixel share the base, and each gets its own noise of 0 to
            // 31. The sum wraps instead of clamping: base 250 with noise 31 is 281, stored as 25,
            // so the ramp also has hard edges.
            frame[static_cast<std::size_t>(y) * RowStride(size.width) + i] =
                static_cast<uint8_t>((base + static_cast<int32_t>(random() % 32)) & 0xFF);
        }
    }
    return frame;
}

void SetFrameCounters(benchmark::State& state, const Size& size) {
    // This kind of counter is multiplied by the iterations and divided by the elapsed time, so 1.0
    // per iteration comes out as frames per second.
    state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    // Counts pixel bytes without row padding. The cast comes first so that the whole product is
    // 64-bit: a 2160p frame is 24,883,200 bytes, and 87 iterations already pass the 32-bit signed
    // range.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size.width * size.height * 3);
}

void Reference(benchmark::State& state, Size size, int32_t radius) {
    const std::vector<uint8_t> source = TestFrame(size);
    std::vector<uint8_t> destination(source.size());
    // Frames and workspace are built before the loop, so their allocation is not timed.
    FrameWorkspace workspace(size.width, size.height);
    for (auto _ : state) {
        workspace.Sharpen(source.data(), destination.data(), radius, kAmount, kThreshold);
        benchmark::DoNotOptimize(destination.data());
    }
    SetFrameCounters(state, size);
}

void FastAt(benchmark::State& state, Size size, int32_t radius, int32_t threads, int32_t amount,
            int32_t threshold, InstructionSet path) {
    const std::vector<uint8_t> source = TestFrame(size);
    std::vector<uint8_t> destination(source.size());
    FrameSharpener sharpener;
    sharpener.UseInstructionSet(path);
    // Returning before the loop leaves an errored run. Collector skips it, and the tables then
    // show 0 for its name.
    if (!sharpener.Start(size.width, size.height, threads)) {
        state.SkipWithError("cannot start");
        return;
    }
    // One untimed call with the same settings keeps the costs of a first call out of the
    // measurement.
    sharpener.Sharpen(source.data(), destination.data(), radius, amount, threshold);
    for (auto _ : state) {
        sharpener.Sharpen(source.data(), destination.data(), radius, amount, threshold);
        benchmark::DoNotOptimize(destination.data());
    }
    // Thread count and instruction set are asked of the sharpener after the run, so the output
    // shows what it reports and not what was requested.
    state.counters["threads"] = sharpener.Threads();
    state.SetLabel(InstructionSetName(sharpener.ActiveInstructionSet()));
    SetFrameCounters(state, size);
}

void Fast(benchmark::State& state, Size size, int32_t radius, int32_t threads) {
    FastAt(state, size, radius, threads, kAmount, kThreshold, DefaultInstructionSet());
}

// Settings whose combine takes each form of the plan: amounts with and without ties that the
// formula must correct, with and without a threshold.
const int32_t kSweepAmounts[] = {100, 115, 137, 226, 230, 250, 255, 305, 499};
const int32_t kSweepThresholds[] = {0, 200};

// The same frames on each instruction set that this processor has (the scalar path aside), for
// settings whose combine takes another form on each: pair taps, a threshold, a threshold and ties.
const int32_t kPathSettings[][2] = {{250, 0}, {250, 200}, {230, 200}};

// main registers under this name and PrintSweep looks it up, so both must build it here. The text
// says 1080p outright, which holds while kSizes[0] is that size.
std::string SweepName(int32_t radius, int32_t amount, int32_t threshold) {
    return "sweep_1thread/1080p/radius" + std::to_string(radius) + "/amount" + std::to_string(amount) +
           "/threshold" + std::to_string(threshold);
}

// What a user would write: the same kernel width and sigma, replicated edges, then
// source + a (source - blur) as one addWeighted.
void OpenCv(benchmark::State& state, Size size, int32_t radius, int32_t threads) {
    std::vector<uint8_t> pixels = TestFrame(size);
    // This Mat wraps the vector's memory without copying it, with the frame's own stride, so
    // pixels must outlive it. The two Mats below allocate their own rows.
    const cv::Mat source(size.height, size.width, CV_8UC3, pixels.data(), RowStride(size.width));
    cv::Mat blurred(size.height, size.width, CV_8UC3);
    cv::Mat sharpened(size.height, size.width, CV_8UC3);
    const double sigma = BlurSigma(radius);
    // GaussianBlur needs an odd width, which 2N + 1 gives: a sigma of 2.5 has half width 7 and so
    // 15 taps.
    const int ksize = 2 * KernelHalfWidth(sigma) + 1;
    // Amount 250 gives a = 2.5, hence weights 3.5 and -2.5 below. They add up to 1, so flat areas
    // keep their value.
    const double a = kAmount * 0.01;
    // OpenCV's thread count is global to the process, so the old value is kept and put back after
    // the loop; otherwise it would carry over into later benchmarks.
    const int previous = cv::getNumThreads();
    cv::setNumThreads(threads);
    for (auto _ : state) {
        cv::GaussianBlur(source, blurred, cv::Size(ksize, ksize), sigma, sigma, cv::BORDER_REPLICATE);
        cv::addWeighted(source, 1.0 + a, blurred, -a, 0.0, sharpened);
        benchmark::DoNotOptimize(sharpened.data);
    }
    // Must be read before the old count is restored on the next line.
    state.counters["threads"] = cv::getNumThreads();
    cv::setNumThreads(previous);
    SetFrameCounters(state, size);
}

void Memcpy(benchmark::State& state, Size size) {
    const std::vector<uint8_t> source = TestFrame(size);
    std::vector<uint8_t> destination(source.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
        // Makes the compiler treat the copied bytes as observed, so that it cannot drop the copy.
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, size);
}

// Collects each run's time per frame in milliseconds, keyed by its name.
class Collector : public benchmark::ConsoleReporter {
public:
    // The base class prints first, so the usual console output is unchanged; the loop then only
    // records times.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With --benchmark_repetitions the median stands for the run.
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // The function name is the registered name without the suffixes the library adds for
            // iterations, minimum time or real time, so it matches what the summaries look up.
            const std::string& name = run.run_name.function_name;
            // Mean, deviation and other aggregates are dropped. A plain run is stored unless a
            // median is already there, a later plain run replaces an earlier one, and a median
            // replaces either.
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            if (!median && medians.count(name) != 0) continue;
            if (median) medians.insert(name);
            // The adjusted time is per iteration in the run's own unit. Dividing by the unit's
            // multiplier gives seconds, and 1e3 turns them into milliseconds, so the result does
            // not depend on the unit chosen at registration.
            milliseconds[name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
        }
    }
    std::map<std::string, double> milliseconds;
    // Names whose stored time is already a median.
    std::set<std::string> medians;
};

// Radius 0 means that the benchmark has none, so the part is left out: "memcpy/1080p" against
// "reference/2160p/radius10".
std::string Name(const char* kind, const Size& size, int32_t radius) {
    return std::string(kind) + "/" + size.name + (radius > 0 ? "/radius" + std::to_string(radius) : "");
}

void PrintSummary(const std::map<std::string, double>& ms, int32_t allThreads) {
    // A benchmark that did not run, for example because a filter excluded it, reads as 0. The
    // ratios below test their divisor for that, so they print 0 and do not divide by zero.
    const auto get = [&](const std::string& name) {
        const auto it = ms.find(name);
        return it == ms.end() ? 0.0 : it->second;
    };
    std::printf("\nms per frame (amount %d); ratio = fast / OpenCV, same thread count; all threads = %d\n\n",
                kAmount, allThreads);
    std::printf("| frame | radius | reference | fast 1T | OpenCV 1T | ratio 1T | fast all | OpenCV all | ratio all | memcpy | fast 1T / memcpy |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Size& size : kSizes) {
        const double copy = get(Name("memcpy", size, 0));
        for (const int32_t radius : kRadii) {
            const double reference = get(Name("reference", size, radius));
            const double fast1 = get(Name("fast_1thread", size, radius));
            const double fastAll = get(Name("fast_allthreads", size, radius));
            const double cv1 = get(Name("opencv_1thread", size, radius));
            const double cvAll = get(Name("opencv_allthreads", size, radius));
            // A ratio below 1 means the fast engine took less time than OpenCV.
            std::printf("| %dx%d | %d | %.1f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f |\n",
                        size.width, size.height, radius, reference, fast1, cv1,
                        cv1 > 0 ? fast1 / cv1 : 0.0, fastAll, cvAll, cvAll > 0 ? fastAll / cvAll : 0.0,
                        copy, copy > 0 ? fast1 / copy : 0.0);
        }
    }
}

// One thread at 1080p: each setting against amount 250 / threshold 0 and OpenCV at its radius.
void PrintSweep(const std::map<std::string, double>& ms) {
    const auto get = [&](const std::string& name) {
        const auto it = ms.find(name);
        return it == ms.end() ? 0.0 : it->second;
    };
    std::printf("\nsettings sweep, 1920x1080, one thread, ms per frame (x 250/0 | x OpenCV); OpenCV:");
    for (const int32_t radius : kRadii) std::printf(" %.2f", get(Name("sweep_opencv_1thread", kSizes[0], radius)));
    std::printf(" ms\n\n| amount / threshold |");
    for (const int32_t radius : kRadii) std::printf(" radius %d |", radius);
    std::printf("\n|---|");
    // One separator per radius after the one for the settings column, so the table keeps its shape
    // when kRadii changes.
    for (std::size_t r = 0; r < std::size(kRadii); ++r) std::printf("---|");
    std::printf("\n");
    for (const int32_t amount : kSweepAmounts) {
        for (const int32_t threshold : kSweepThresholds) {
            std::printf("| %d / %d |", amount, threshold);
            for (const int32_t radius : kRadii) {
                const double t = get(SweepName(radius, amount, threshold));
                // The sweep lists must keep amount 250 and threshold 0, or this base is missing
                // and the first ratio prints 0 in every cell. In the 250 / 0 row itself that ratio
                // is 1.00.
                const double base = get(SweepName(radius, 250, 0));
                const double cv = get(Name("sweep_opencv_1thread", kSizes[0], radius));
                std::printf(" %.2f (%.2f | %.2f) |", t, base > 0 ? t / base : 0.0, cv > 0 ? t / cv : 0.0);
            }
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t allThreads = DefaultThreadCount();
    for (const Size& size : kSizes) {
        for (const int32_t radius : kRadii) {
            // The reference runs a fixed 4 iterations at 1080p and 2 at 2160p, while the others
            // run for a minimum time. Real time is used throughout because the main thread's CPU
            // time would miss work done on other threads.
            benchmark::RegisterBenchmark(Name("reference", size, radius).c_str(), Reference, size, radius)
                ->Unit(benchmark::kMillisecond)->Iterations(size.height > 1080 ? 2 : 4)->UseRealTime();
            benchmark::RegisterBenchmark(Name("fast_1thread", size, radius).c_str(), Fast, size, radius, 1)
                ->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
            benchmark::RegisterBenchmark(Name("fast_allthreads", size, radius).c_str(), Fast, size, radius, allThreads)
                ->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
            benchmark::RegisterBenchmark(Name("opencv_1thread", size, radius).c_str(), OpenCv, size, radius, 1)
                ->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
            benchmark::RegisterBenchmark(Name("opencv_allthreads", size, radius).c_str(), OpenCv, size, radius, allThreads)
                ->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
        }
        benchmark::RegisterBenchmark(Name("memcpy", size, 0).c_str(), Memcpy, size)
            ->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
    }
    for (const int32_t radius : kRadii) {
        // OpenCV again beside the sweep's settings, so that a busy spell of a shared machine falls
        // on both sides of their ratio alike.
        benchmark::RegisterBenchmark(Name("sweep_opencv_1thread", kSizes[0], radius).c_str(), OpenCv, kSizes[0],
                                     radius, 1)
            ->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
        for (const int32_t amount : kSweepAmounts) {
            for (const int32_t threshold : kSweepThresholds) {
                benchmark::RegisterBenchmark(SweepName(radius, amount, threshold).c_str(), FastAt, kSizes[0],
                                             radius, 1, amount, threshold, DefaultInstructionSet())
                    ->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
            }
        }
    }
    // Each setting on every path in turn, so that the paths being compared run side by side.
    for (const int32_t radius : {1, 10}) {
        for (const auto& setting : kPathSettings) {
            for (const InstructionSet path : InstructionSets()) {
                // Unsupported paths are not registered at all. The path results appear only in the
                // console output, since neither table looks up these names.
                if (!InstructionSetSupported(path) || path == InstructionSet::Scalar) continue;
                const std::string name = "path_1thread/1080p/radius" + std::to_string(radius) + "/amount" +
                                         std::to_string(setting[0]) + "/threshold" + std::to_string(setting[1]) +
                                         "/" + InstructionSetName(path);
                benchmark::RegisterBenchmark(name.c_str(), FastAt, kSizes[0], radius, 1, setting[0], setting[1], path)
                    ->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
            }
        }
    }
    // Initialize removes the flags it knows from argv, so whatever is left is unrecognized and
    // ends the program before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // The tables need the complete map, so they follow the run of all benchmarks.
    PrintSummary(collector.milliseconds, allThreads);
    PrintSweep(collector.milliseconds);
    benchmark::Shutdown();
    return 0;
}
