// usm-sharpen: sharpens raw BGR24 video frames with the filter's unsharp mask.
//
//   ffmpeg -i in.mp4 -f rawvideo -pix_fmt bgr24 - | usm-sharpen --size 1920x1080 | ffmpeg ...
#include "OutputFile.h"
#include "RawVideoSharpener.h"
#include "SharpenEngine.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// The ranges and defaults in this text are written by hand; a change to kNumberOptions or to the
// defaults in SharpenOptions has to be repeated here.
const char kUsage[] =
    "usage: usm-sharpen --size WxH [--radius R] [--amount A] [--threshold T] [--threads N]\n"
    "                   [--benchmark N] [--overwrite] [--quiet] [INPUT [OUTPUT]]\n"
    "\n"
    "Sharpens raw video with an integer-Gaussian unsharp mask, frame by frame.\n"
    "\n"
    "Frames are packed BGR24, as ffmpeg's '-f rawvideo -pix_fmt bgr24' reads and writes them:\n"
    "W x H pixels of 3 bytes (blue, green, red), rows of 3W bytes from the top row down, one frame\n"
    "after another.\n"
    "\n"
    "  --size WxH       frame width and height in pixels (required)\n"
    "  --radius R       blur radius, 1 to 100 (default 1)\n"
    "  --amount A       strength in percent, 0 to 500 (default 250)\n"
    "  --threshold T    smallest amplified difference that changes a byte, 0 to 255 (default 0)\n"
    "  --threads N      worker threads, 1 to 16 (default: one per processor thread)\n"
    "  --benchmark N    after the run, sharpen the first frame N times in memory (after an untimed\n"
    "                   warm-up of about a quarter of a second) and print the median and fastest\n"
    "                   time as the last line on standard error\n"
    "  --overwrite, -y  replace an existing OUTPUT file\n"
    "  --quiet          no summary on standard error\n"
    "  --version        the program's version\n"
    "  --help           this text\n"
    "\n"
    "INPUT and OUTPUT default to standard input and output; '-' names them too. A value out of\n"
    "range is clamped into it, with a notice. An existing OUTPUT file is replaced only with\n"
    "--overwrite, never when it is read-only or the INPUT itself. An OUTPUT file is written as\n"
    "OUTPUT.usm-PID.tmp beside it and renamed when the input has been read to its end: a run that\n"
    "fails leaves no OUTPUT and an existing one as it was, except for input that ends inside a\n"
    "frame, which is an error that still writes the complete frames before it. The temporary file\n"
    "of a run that was killed is removed by the next run for the same OUTPUT. A device, a pipe or\n"
    "a terminal (/dev/null, NUL) is written directly.\n"
    "\n"
    "Exit status: 0 on success, 1 when reading, writing or the input fails, 2 for a usage error.\n"
    "\n"
    "Example:\n"
    "  ffmpeg -i in.mp4 -f rawvideo -pix_fmt bgr24 - |\n"
    "    usm-sharpen --size 1280x720 --radius 5 |\n"
    "    ffmpeg -f rawvideo -pix_fmt bgr24 -s 1280x720 -r 25 -i - -c:v libx264 -pix_fmt yuv420p out.mp4\n"
    "(the size as ffprobe tells it: ffprobe -v error -select_streams v:0 -show_entries\n"
    "stream=width,height -of csv=s=x:p=0 in.mp4; yuv420p, which most players need, takes even sizes)\n";

// Returns the exit status for a wrong command line, so a caller can report and leave in one
// statement. Failure does the same with status 1 for a run that went wrong.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "usm-sharpen: %s (see --help)\n", message.c_str());
    return 2;
}

int Failure(const std::string& message) {
    std::fprintf(stderr, "usm-sharpen: %s\n", message.c_str());
    return 1;
}

// Accepts only text that is a decimal number to its last character: for 12x, strtol stops at the x
// and the end test refuses it. errno is cleared first because strtol sets it on overflow but does
// not reset it on success. The 32-bit limits matter where long has 64 bits, and they let callers
// cast the result to int32_t.
bool ParseInt(const char* text, long& value) {
    if (*text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX;
}

// Splits at the first x, so 1920x1080x2 fails because 1080x2 is not a number. Zero and negative
// sides pass here; ParseSizeOption refuses them with a message of its own.
bool ParseSize(const std::string& text, int32_t& width, int32_t& height) {
    const auto x = text.find('x');
    if (x == std::string::npos) return false;
    long w = 0, h = 0;
    if (!ParseInt(text.substr(0, x).c_str(), w) || !ParseInt(text.substr(x + 1).c_str(), h)) {
        return false;
    }
    // strtol accepts a leading plus sign or space, which a size may not have. Both indexes exist,
    // since ParseInt has already refused an empty half.
    if (text[0] == '+' || text[x + 1] == '+' || text[0] == ' ' || text[x + 1] == ' ') return false;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

// Brings a value into its range and says so on standard error, because standard output may be
// carrying frames.
int32_t Clamped(const char* name, long value, int32_t low, int32_t high) {
    if (value >= low && value <= high) return static_cast<int32_t>(value);
    const int32_t clamped = value < low ? low : high;
    std::fprintf(stderr, "usm-sharpen: %s %ld is out of range %d to %d; using %d\n", name, value,
                 low, high, clamped);
    return clamped;
}

// The numeric options: their range and the setting each fills. Values out of range are clamped,
// with a notice, except below a benchmark's one run, which is refused.
struct NumberOption {
    const char* name;
    int32_t low;
    int32_t high;
    // A pointer to a member of SharpenOptions, which lets one parser fill whichever setting the
    // table row names.
    int32_t SharpenOptions::*value;
    bool refusedBelow;
};
// Parse finds an option by its name here, so a new numeric option needs a row and a field but no
// new branch. A setting that is not given keeps its default from SharpenOptions, which may lie
// outside the range: threads stays 0, one per core, while an explicit --threads 0 is clamped to 1.
const NumberOption kNumberOptions[] = {
    {"--radius", SharpenEngine::kMinRadius, SharpenEngine::kMaxRadius, &SharpenOptions::radius, false},
    {"--amount", SharpenEngine::kMinAmount, SharpenEngine::kMaxAmount, &SharpenOptions::amount, false},
    {"--threshold", SharpenEngine::kMinThreshold, SharpenEngine::kMaxThreshold, &SharpenOptions::threshold, false},
    {"--threads", 1, SharpenEngine::kMaxThreads, &SharpenOptions::threads, false},
    {"--benchmark", 1, 1000000, &SharpenOptions::benchmarkRuns, true},
};

// What Parse fills in and main and Run read. The path - stands for standard input or output, so
// leaving both arguments out makes the program a filter in a pipeline.
struct CommandLine {
    SharpenOptions options;
    bool haveSize = false;
    bool quiet = false;
    bool overwrite = false;
    bool help = false;
    bool version = false;
    std::string inputPath = "-";
    std::string outputPath = "-";
};

// An empty answer means success.
std::string ParseNumberOption(const NumberOption& option, const char* text, SharpenOptions& options) {
    const std::string name = option.name;
    // Null means that the option was the last argument.
    if (text == nullptr) return name + " needs a number";
    long number = 0;
    if (!ParseInt(text, number)) return name + " needs a whole number, not '" + text + "'";
    // Only too small a number is refused; --benchmark 2000000 is clamped to 1000000 like the
    // others.
    if (option.refusedBelow && number < option.low) return name + " needs at least 1 run, not " + text;
    // Skipping two characters drops the dashes, so the notice says radius rather than --radius.
    options.*option.value = Clamped(option.name + 2, number, option.low, option.high);
    return {};
}

std::string ParseSizeOption(const char* text, CommandLine& line) {
    if (text == nullptr) return "--size needs a value WxH";
    if (!ParseSize(text, line.options.width, line.options.height)) {
        return std::string("malformed size '") + text + "'; expected WxH, as 1920x1080";
    }
    if (line.options.width < 1 || line.options.height < 1) return std::string("size '") + text + "' must be at least 1x1";
    line.haveSize = true;
    return {};
}

// An empty answer means success.
std::string Parse(int argc, char** argv, CommandLine& line) {
    // Counts the arguments that are not options: the first is INPUT, the second OUTPUT, and a
    // third is an error. They may stand anywhere among the options.
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and advances i past it, so it may be called only once per option
        // and only in a branch that needs a value. The argument is taken whatever it looks like:
        // in --threshold -5 the -5 is the value, not an unknown option.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        std::string problem;
        const NumberOption* number = nullptr;
        for (const NumberOption& option : kNumberOptions) {
            if (arg == option.name) number = &option;
        }
        // Help and version return at once, so neither a missing --size nor a mistake later on the
        // line prevents them. A mistake before them is still reported first.
        if (arg == "--help" || arg == "-h") {
            line.help = true;
            return {};
        } else if (arg == "--version") {
            line.version = true;
            return {};
        } else if (arg == "--overwrite" || arg == "-y") {
            line.overwrite = true;
        } else if (arg == "--quiet") {
            line.quiet = true;
        } else if (arg == "--size") {
            problem = ParseSizeOption(value(), line);
        } else if (number != nullptr) {
            problem = ParseNumberOption(*number, value(), line.options);
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone - is too short to reach this branch and falls through to the paths below.
            problem = "unknown option '" + arg + "'";
        } else if (positional == 0) {
            line.inputPath = arg;
            ++positional;
        } else if (positional == 1) {
            line.outputPath = arg;
            ++positional;
        } else {
            problem = "too many arguments: '" + arg + "'";
        }
        if (!problem.empty()) return problem;
    }
    // Tested after the loop, because --size may come anywhere on the line.
    if (!line.haveSize) return "--size WxH is required";
    return {};
}

// Sharpens INPUT into OUTPUT, says how it went and, if asked, times the first frame.
int Run(const CommandLine& line) {
    const SharpenOptions& options = line.options;
    std::string error;
    // The buffers come before the files: a size that does not fit in memory fails before OUTPUT is
    // looked at or a temporary file is created.
    std::unique_ptr<RawVideoSharpener> sharpener = RawVideoSharpener::Create(options, error);
    if (!sharpener) return Failure(error);

    std::FILE* input = stdin;
    if (line.inputPath != "-") {
        // The input is opened before the output, so a missing INPUT also leaves no trace beside
        // OUTPUT.
        input = std::fopen(line.inputPath.c_str(), "rb");
        if (input == nullptr) return Failure("cannot read " + line.inputPath + ": " + std::strerror(errno));
    }
    // Each return before a successful Commit leaves the cleanup to this object's destructor, which
    // removes the temporary file.
    OutputFile output;
    if (!output.Open(line.outputPath, line.inputPath, line.overwrite, error)) {
        if (input != stdin) std::fclose(input);
        return Failure(error);
    }

    const auto start = std::chrono::steady_clock::now();
    const StreamResult result = sharpener->Run(input, output.Stream());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (input != stdin) std::fclose(input);

    // A trailing partial frame still leaves the complete frames before it in OUTPUT.
    using Outcome = StreamResult::Outcome;
    // After a read or write error Commit is skipped, so a regular OUTPUT that existed stays as it
    // was.
    const bool keepOutput =
        result.outcome == Outcome::Complete || result.outcome == Outcome::PartialFrame;
    if (keepOutput && !output.Commit(error)) return Failure(error);

    // The summary follows Commit, so it is not printed for a file that could not be put in place.
    // It does appear after a failed read or write, with the frames written until then.
    if (!line.quiet) {
        std::fprintf(stderr,
                     "usm-sharpen: %llu frames of %dx%d (radius %d, amount %d, threshold %d) in "
                     "%.3f s, %.1f fps\n",
                     static_cast<unsigned long long>(result.frames), options.width, options.height,
                     options.radius, options.amount, options.threshold, seconds,
                     seconds > 0 ? static_cast<double>(result.frames) / seconds : 0.0);
    }
    // Comes after Commit on purpose: a partial last frame keeps its output but still ends with
    // status 1.
    if (result.outcome != Outcome::Complete) return Failure(result.error);

    // Timing starts only when the output is complete and in place, so it neither delays the result
    // nor counts in the seconds above.
    if (options.benchmarkRuns > 0) {
        BenchmarkResult timing;
        // An empty input is a successful run of 0 frames, and this is where it fails if a
        // benchmark was requested.
        if (!sharpener->Benchmark(timing)) return Failure("--benchmark needs at least one input frame");
        // The rate is derived from the median, not the minimum: 4 ms per frame gives 1000 / 4 =
        // 250 fps.
        std::fprintf(stderr, "benchmark: %dx%d radius %d threads %d: median %.3f ms, min %.3f ms, %.1f fps\n",
                     options.width, options.height, options.radius, timing.threads, timing.medianMs,
                     timing.minimumMs, timing.medianMs > 0 ? 1000.0 / timing.medianMs : 0.0);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // In text mode Windows would turn each byte 10 written into 13 10 and drop the 13 of such
    // pairs when reading, which corrupts pixels and shifts the frames. The mode must be set before
    // the first byte passes through either stream.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    CommandLine line;
    const std::string problem = Parse(argc, argv, line);
    if (!problem.empty()) return UsageError(problem);
    if (line.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (line.version) {
        // The pointer size tells the bitness of this build: 8 bytes * 8 = 64.
        std::printf("usm-sharpen %s (%d-bit)\n", QTZ_VERSION, static_cast<int>(sizeof(void*) * 8));
        return 0;
    }
    return Run(line);
}
