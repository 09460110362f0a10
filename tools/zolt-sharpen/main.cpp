// zolt-sharpen: sharpens a video file through a DirectShow graph with the ZOLT Video Unsharp Mask
// Filter, into an uncompressed RGB24 AVI file.
#include "AviHeaders.h"
#include "ComScope.h"
#include "FilterLoader.h"
#include "OutputFile.h"
#include "PngFile.h"
#include "Progress.h"
#include "SettingsTable.h"
#include "SharpenGraph.h"
#include "StoredSettings.h"

#include <QTZUsMsk.h>
#include <shellapi.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// A path as a shell takes it in a command: quoted when it holds a space or a quote.
std::wstring ShellWord(const std::wstring& path) {
    // A tab, an ampersand, a semicolon or a parenthesis forces the quotes too, because a shell
    // could split the command there: R&D.avi comes out as "R&D.avi", while clip.avi is returned as
    // it is.
    if (path.find_first_of(L" \t\"'&;()") == std::wstring::npos) return path;
    std::wstring quoted = L"\"";
    for (const wchar_t c : path) {
        if (c == L'"') quoted += L'\\';
        quoted += c;
    }
    return quoted + L"\"";
}

const char kDescription[] =
    "Sharpens the video of INPUT with the ZOLT Video Unsharp Mask Filter, through a DirectShow graph:\n"
    "File Source (Async), AVI Splitter (an uncompressed 24-bit RGB AVI, its frames as they are) or\n"
    "whatever decoder this system's DirectShow has for INPUT (MP4, MKV, compressed AVI), the filter,\n"
    "AVI Mux. OUTPUT is an uncompressed 24-bit RGB AVI of the sharpened video, with INPUT's first\n"
    "audio stream as the system decodes it (PCM) where the mux takes it; the summary says which.\n";

// The texts start in column 19, the width to which SettingsHelp pads its lines, because Usage
// prints the two as one list. A change to one column needs the same change to the other.
const char kOptions[] =
    "  --snapshot N     also write OUTPUT.before.png and OUTPUT.after.png of frame N (from 0)\n"
    "  --save           keep this run's settings as the filter's stored settings, which every\n"
    "                   program that uses the filter on this machine starts from (needs\n"
    "                   administrator rights); without files, store them and sharpen nothing\n"
    "  --overwrite, -y  replace an existing OUTPUT (and snapshot files)\n"
    "  --quiet          no progress\n"
    "  --no-audio       leave the audio out of OUTPUT\n"
    "  --list           say where the filter comes from and what its stored settings are\n"
    "  --version        the program's version\n"
    "  --help           this text\n";

const char kNotes[] =
    "\n"
    "Without options the filter's own stored settings apply. Options apply to this run only: the\n"
    "stored settings are left as they were, unless --save is given. A value out of range is clamped\n"
    "into it, as the filter clamps it, with a notice. The filter is created by its class id when it is\n"
    "registered (regsvr32 QTZUsMsk.dll), and otherwise from the QTZUsMsk.dll beside this program.\n"
    "OUTPUT is written as OUTPUT.zolt-PID.tmp beside it and renamed when complete: a failed or\n"
    "interrupted run leaves no OUTPUT and an existing one as it was; the temporary file of a run\n"
    "that was killed is removed by the next run for the same OUTPUT. An existing OUTPUT is replaced\n"
    "only with --overwrite, never when it is read-only or the INPUT itself; NUL is written directly.\n"
    "\n"
    "Progress goes to standard error, the summary to standard output.\n"
    "Exit status: 0 on success, 1 when the run fails, 2 for a usage error, 130 when interrupted.\n"
    "\n"
    "Video that nothing here decodes, into RGB24 first; the result back into H.264 with the audio:\n"
    "  ffmpeg -i in.mkv -an -c:v rawvideo -pix_fmt bgr24 in.avi\n"
    "  zolt-sharpen --radius 5 in.avi sharp.avi\n"
    "  ffmpeg -i sharp.avi -i in.mkv -map 0:v -map 1:a? -c:v libx264 -crf 18 -pix_fmt yuv420p out.mp4\n"
    "(yuv420p, which most players need, takes even sizes: add -vf crop=trunc(iw/2)*2:trunc(ih/2)*2)\n";

// "[--amount A] [--radius R] ...": the settings' options, from the settings table.
std::string SettingsSynopsis() {
    std::string text;
    for (const SettingDescription& d : kSettings) {
        if (d.option.name == nullptr) continue;
        // The option names are wide strings. The iterator pair copies them one wchar_t to one
        // char, which holds for ASCII names and would garble others.
        text += (text.empty() ? "[" : " [") + std::string(d.option.name, d.option.name + std::wcslen(d.option.name));
        if (d.option.value != nullptr) text += std::string(" ") + d.option.value;
        text += "]";
    }
    return text;
}

// "  --amount A       strength ...": each option's lines, its text in the column of the others.
std::string SettingsHelp() {
    std::string text;
    for (const SettingDescription& d : kSettings) {
        if (d.option.name == nullptr) continue;
        std::string head = "  " + std::string(d.option.name, d.option.name + std::wcslen(d.option.name));
        if (d.option.value != nullptr) head += std::string(" ") + d.option.value;
        // Padding to 19 characters lines the help texts up: "  --amount A" is 12 characters long
        // and gets 7 spaces. A head longer than 19 would be cut by the same call, so a new option
        // with its value has to fit.
        head.resize(19, ' ');
        for (const char* c = d.option.help; *c != '\0'; ++c) {
            head += *c;
            // A help text of several lines goes on in the same column, since each newline is
            // followed by the 19 spaces of the head's width.
            if (*c == '\n') head += std::string(19, ' ');
        }
        text += head + "\n";
    }
    return text;
}

std::string Usage() {
    const std::string settings = SettingsSynopsis();
    return "usage: zolt-sharpen " + settings + " [--snapshot N]\n"
           "                    [--save] [--overwrite] [--quiet] [--no-audio] INPUT OUTPUT.avi\n"
           "       zolt-sharpen --save " + settings + "\n"
           "       zolt-sharpen --list | --version\n"
           "\n" + kDescription + "\n" + SettingsHelp() + kOptions + kNotes;
}

std::string Utf8(const std::wstring& text) {
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered before the
    // call.
    if (text.empty()) return {};
    // The first call measures and the second converts. With the length given explicitly no
    // terminating null is counted, so the string has exactly the UTF-8 bytes: a lone é is one
    // wchar_t and gives a size of 2.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

// Returns the exit status for a usage error, so that main can print and leave in one statement.
// Failure does the same with 1 for a run that fails.
int UsageError(const std::wstring& message) {
    std::fprintf(stderr, "zolt-sharpen: %s (see --help)\n", Utf8(message).c_str());
    return 2;
}

int Failure(const std::wstring& message) {
    std::fprintf(stderr, "zolt-sharpen: %s\n", Utf8(message).c_str());
    return 1;
}

struct Options {
    // An empty element means that the option was not given, which differs from a given 0:
    // ApplySettings skips it, and the filter keeps its stored value. The index is the Setting's
    // numeric value.
    std::array<std::optional<long>, kSettingCount> settings;  // by the settings table's options
    std::optional<long> snapshot;
    bool quiet = false;
    bool save = false;
    bool list = false;
    bool overwrite = false;
    bool version = false;
    bool help = false;
    bool noAudio = false;
    std::vector<std::wstring> files;
};

// The options, each with what it sets.
struct NumberOption {
    // Each row pairs an option's spelling with a pointer to the Options member it sets, and
    // ParseArgument writes through that pointer. Two spellings can share a member, as -y and
    // --overwrite do among the flags.
    const wchar_t* name;
    std::optional<long> Options::*value;
};
struct FlagOption {
    const wchar_t* name;
    bool Options::*value;
};
const NumberOption kNumberOptions[] = {
    {L"--snapshot", &Options::snapshot},
};
const FlagOption kFlagOptions[] = {
    {L"--save", &Options::save}, {L"--quiet", &Options::quiet},
    {L"--list", &Options::list},       {L"--help", &Options::help}, {L"-h", &Options::help},
    {L"--overwrite", &Options::overwrite}, {L"-y", &Options::overwrite}, {L"--version", &Options::version},
    {L"--no-audio", &Options::noAudio},
};

bool ParseNumber(const std::wstring& text, long& value) {
    // wcstol would skip a leading space and take a plus sign, so both are refused beforehand.
    if (text.empty() || text[0] == L' ' || text[0] == L'+') return false;
    wchar_t* end = nullptr;
    // wcstol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for a new one. A long has 32 bits on Windows: 3000000000 fails here,
    // while "12x" and "0x10" fail because the conversion stops at the x before the end of the
    // text.
    errno = 0;
    value = std::wcstol(text.c_str(), &end, 10);
    return errno == 0 && *end == L'\0';
}

// One argument at position i (a number option also takes the next); an empty answer means success.
std::wstring ParseArgument(const std::vector<std::wstring>& arguments, std::size_t& i, Options& options) {
    // This reference stays on the option's name when i moves on to its value below, so a message
    // can show both, as in "not a whole number for --snapshot: 'abc'".
    const std::wstring& argument = arguments[i];
    for (const SettingDescription& d : kSettings) {
        if (d.option.name == nullptr || argument != d.option.name) continue;
        std::optional<long>& value = options.settings[static_cast<std::size_t>(d.setting)];
        if (d.IsBoolean()) {
            value = d.option.setsTo;
            return {};
        }
        if (i + 1 >= arguments.size()) return argument + L" needs a value";
        long number = 0;
        // Advancing i consumes the value, and Parse goes on with the argument after it. The value
        // is not tested for being an option itself, so a negative number such as -5 gets through.
        // An option given twice keeps its last value.
        if (!ParseNumber(arguments[++i], number)) return L"not a whole number for " + argument + L": '" + arguments[i] + L"'";
        value = number;
        return {};
    }
    for (const NumberOption& option : kNumberOptions) {
        if (argument != option.name) continue;
        if (i + 1 >= arguments.size()) return argument + L" needs a value";
        long value = 0;
        if (!ParseNumber(arguments[++i], value)) return L"not a whole number for " + argument + L": '" + arguments[i] + L"'";
        options.*option.value = value;
        return {};
    }
    for (const FlagOption& option : kFlagOptions) {
        if (argument != option.name) continue;
        options.*option.value = true;
        return {};
    }
    // A lone "-" counts as a file name, but a longer argument with a leading dash does not. A file
    // called -in.avi has to be given with a path, as .\-in.avi.
    if (argument.size() > 1 && argument[0] == L'-') return L"unknown option " + argument;
    options.files.push_back(argument);
    return {};
}

// Parses the command line; an empty answer means success.
std::wstring Parse(const std::vector<std::wstring>& arguments, Options& options) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // This is noted before ParseArgument runs, because afterwards i is at the number and no
        // longer at the option's name.
        const bool snapshot = arguments[i] == L"--snapshot";
        const std::wstring problem = ParseArgument(arguments, i, options);
        if (!problem.empty()) return problem;
        // The value is present here, since ParseArgument succeeded on --snapshot. Negative numbers
        // are refused because -1 tells SharpenGraph to keep no frame.
        if (snapshot && *options.snapshot < 0) return L"--snapshot needs a frame number of 0 or more";
    }
    // Help and version need no files, so they leave before the counts are checked. An unknown
    // option or a bad number has already been reported by the loop, even beside --help.
    if (options.help || options.version) return {};
    if (options.list) {
        if (!options.files.empty()) return L"--list takes no files";
        if (options.save) return L"--list and --save do not go together";
        return {};
    }
    // Without files, --save means storing alone. RunCommand later tells this case from a
    // sharpening run by the empty file list.
    if (options.save && options.files.empty()) {
        if (options.snapshot) return L"--snapshot needs INPUT and OUTPUT.avi";
        return {};
    }
    if (options.files.size() != 2) return L"expected INPUT and OUTPUT.avi";
    return {};
}

// The filter clamps every integer setting itself; the user hears of it here, with the same range.
void NoticeClamping(const char* name, long value, Setting setting) {
    const SettingDescription& d = Describe(setting);
    // This function prints and changes nothing: ApplySettings hands the value on as the user gave
    // it. The table's range therefore has to match the filter's own, or the notice would name a
    // number that the filter does not use.
    if (value >= d.minimum && value <= d.maximum) return;
    std::fprintf(stderr, "zolt-sharpen: %s %ld is out of range %ld to %ld; the filter uses %ld\n", name, value,
                 static_cast<long>(d.minimum), static_cast<long>(d.maximum),
                 static_cast<long>(value < d.minimum ? d.minimum : d.maximum));
}

// The settings as the filter will apply them to frames.
std::string DescribeSettings(IQTZUshrpMsk* control) {
    VARIANT_BOOL enabled = VARIANT_TRUE, defaultRadius = VARIANT_TRUE, defaultThreshold = VARIANT_TRUE;
    long radius = 0, amount = 0, threshold = 0;
    // The values are read back from the filter, not taken from the options, so that the text shows
    // clamped values and the stored ones that no option touched. While a Default flag is on, the
    // table's default is printed in place of the number the filter holds.
    control->get_Enabled(&enabled);
    control->get_UseDefaultRadius(&defaultRadius);
    control->get_UseDefaultThreshold(&defaultThreshold);
    control->get_Radius(&radius);
    control->get_UnsharpMask(&amount);
    control->get_Threshold(&threshold);
    const std::string defaultRadiusText = std::to_string(Describe(Setting::Radius).defaultValue);
    const std::string defaultThresholdText = std::to_string(Describe(Setting::Threshold).defaultValue);
    std::string text = defaultRadius != VARIANT_FALSE ? "radius " + defaultRadiusText + " (default)"
                                                      : "radius " + std::to_string(radius);
    text += ", amount " + std::to_string(amount);
    text += defaultThreshold != VARIANT_FALSE ? ", threshold " + defaultThresholdText + " (default)"
                                              : ", threshold " + std::to_string(threshold);
    if (enabled == VARIANT_FALSE) text += ", disabled: frames pass unchanged";
    return text;
}

// The integers first, each turning off the Default it overrides, so that none is clamped against
// a default; then the booleans the options set.
void ApplySettings(const Options& options, IQTZUshrpMsk* control) {
    // The first pass writes the integers and the second the booleans. Turning off a Default for an
    // integer therefore cannot undo a boolean given on the command line, in whatever order the
    // options stood there.
    for (const bool booleans : {false, true}) {
        for (const SettingDescription& d : kSettings) {
            const std::optional<long>& value = options.settings[static_cast<std::size_t>(d.setting)];
            if (!value || d.IsBoolean() != booleans) continue;
            if (!d.IsBoolean()) NoticeClamping(d.name, *value, d.setting);
            // The released field is a row index into kSettings, and a negative one means that
            // there is no Default to turn off. The Default has to go before the value is written,
            // or the value would meet the filter while the default still ruled.
            if (d.option.released >= 0) WriteSetting(control, kSettings[d.option.released], VARIANT_FALSE);
            WriteSetting(control, d, static_cast<int32_t>(*value));
        }
    }
}

// Windows calls the console handler on a thread of its own while the run goes on, hence the
// atomic. The callbacks given to SharpenGraph::Run read it and stop the graph.
std::atomic<bool> g_interrupted{false};
HANDLE g_finished = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // Ctrl+C does no more than set this flag. Returning TRUE keeps the default handler from ending
    // the process, so the run stops at its next poll, about a tenth of a second later, and cleans
    // up on the normal path.
    g_interrupted = true;
    // Closing the console ends the process when this returns: give the run time to clean up.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The 5000 ms are an upper bound: the wait ends as soon as main signals that it has put
        // the settings back and flushed its output.
        if (g_finished != nullptr) WaitForSingleObject(g_finished, 5000);
    }
    return TRUE;
}

// The filter and its control interface, registered or from the DLL beside us.
struct LoadedFilter {
    // Members are destroyed in reverse order of declaration, so the control and filter references
    // are released before the loader that created the filter. Keep the loader first.
    FilterLoader loader;
    ComPtr<IBaseFilter> filter;
    ComPtr<IQTZUshrpMsk> control;

    bool Load(std::wstring& error) {
        const HRESULT hr = loader.Create(filter, error);
        if (FAILED(hr)) {
            // The loader has put what failed into the error, and the text of the HRESULT is added
            // after it to keep the message on one line.
            error += L": " + HResultText(hr);
            return false;
        }
        control = filter.As<IQTZUshrpMsk>();
        if (!control) error = L"the filter has no IQTZUshrpMsk interface";
        return static_cast<bool>(control);
    }
};

int List() {
    LoadedFilter loaded;
    std::wstring error;
    // A failed load is not returned at once. Whether the filter is registered and which DLL was
    // tried are printed first, being what the user needs to find the cause.
    const bool ok = loaded.Load(error);
    wchar_t id[64] = {};
    StringFromGUID2(CLSID_QTZUshrpMsk, id, 64);
    std::printf("ZOLT Video Unsharp Mask Filter %s\n", Utf8(id).c_str());
    if (loaded.loader.Registered()) {
        std::printf("  registered: yes, created with CoCreateInstance\n");
    } else {
        std::printf("  registered: no, created from the DLL beside this program\n");
    }
    std::printf("  DLL: %s\n", Utf8(loaded.loader.DllPath()).c_str());
    if (!ok) return Failure(error);
    // No option has been applied to this new filter, so what it reports are the settings it
    // started from, the stored ones.
    std::printf("  stored settings: %s\n", DescribeSettings(loaded.control.Get()).c_str());
    return 0;
}

// --save without files: the options become the filter's stored settings when its filter goes.
int Store(const Options& options) {
    // The filter is released when this goes out of scope on return, still inside RunCommand's
    // ComScope, and that release does the storing. With status 0 and --save, main then leaves the
    // result in place.
    LoadedFilter loaded;
    std::wstring error;
    if (!loaded.Load(error)) return Failure(error);
    ApplySettings(options, loaded.control.Get());
    std::printf("zolt-sharpen: stored settings: %s\n", DescribeSettings(loaded.control.Get()).c_str());
    return 0;
}

// A readable file, or a one-line reason why not. Whether its video decodes is for the graph to
// find: the system's decoders, not its headers, decide.
std::wstring CheckInput(const std::wstring& path) {
    std::vector<AviStream> streams;
    const HRESULT hr = ReadAviStreams(path, streams);
    if (FAILED(hr)) return L"cannot read " + path + L": " + HResultText(hr);
    // Streams are judged for S_OK alone. With any other success code the list is not consulted,
    // and the file goes on to the graph.
    if (hr == S_OK && FirstVideo(streams) == nullptr) return path + L" has no video stream";
    return {};
}

bool ReadFrame(const std::wstring& path, long index, std::vector<uint8_t>& frame, std::wstring& error) {
    // This is a second graph, on the finished file, ending in a Null Renderer. The frame it
    // returns has thus been through the mux and the disk, and is not a copy caught behind the
    // filter.
    SharpenGraph graph;
    if (!graph.Open(path, error) || !graph.CompleteForReading(index, error)) return false;
    if (!graph.Run([](long) { return !g_interrupted.load(); }, error)) return false;
    frame = graph.KeptFrame();
    // Reaching the end of the stream without having kept a frame means that the index lies past
    // the last one.
    if (frame.empty()) {
        error = L"frame " + std::to_wstring(index) + L" is missing from " + path;
        return false;
    }
    return true;
}

std::string Megabytes(ULONGLONG bytes) {
    char text[64];
    // Megabytes are decimal here: one 1920x1080 RGB24 frame of 6220800 bytes prints as "6.2 MB
    // (6220800 bytes)".
    std::snprintf(text, sizeof text, "%.1f MB (%llu bytes)", static_cast<double>(bytes) / 1e6, bytes);
    return text;
}

// What a finished run reports.
struct RunSummary {
    long frames = 0;
    double seconds = 0;
    ULONGLONG bytes = 0;
    std::string settings;
    std::wstring snapshot;
    std::wstring audio;
};

// Writes OUTPUT.before.png (the frame as it came) and OUTPUT.after.png (as it was written).
bool WriteSnapshots(const Options& options, const VideoFormat& format, const std::vector<uint8_t>& before,
                    long frames, std::wstring& line, std::wstring& error) {
    const std::wstring& input = options.files[0];
    const std::wstring& output = options.files[1];
    // Sharpen refuses a frame number past the end beforehand when the stream's duration gives a
    // count. This catches the rest, where the count was unknown and the run ended before the frame
    // came.
    if (before.empty()) {
        error = L"--snapshot " + std::to_wstring(*options.snapshot) + L": " + input + L" has only " +
                std::to_wstring(frames) + L" frames";
        return false;
    }
    std::vector<uint8_t> after;
    if (!ReadFrame(output, *options.snapshot, after, error)) return false;
    const std::pair<std::wstring, const std::vector<uint8_t>*> pictures[] = {
        {output + L".before.png", &before}, {output + L".after.png", &after}};
    for (const auto& [path, frame] : pictures) {
        // Each picture is written under a temporary name and gets its own on Commit, so a failed
        // WritePng leaves no half-written PNG at the final path. Commit has to follow the write.
        OutputFile file;
        if (!file.Reserve(path, error)) return false;
        const HRESULT hr = WritePng(file.TemporaryPath(), *frame, format.width, format.height);
        if (FAILED(hr)) {
            error = L"cannot write " + path + L": " + HResultText(hr);
            return false;
        }
        if (!file.Commit(error)) return false;
    }
    line = L"frame " + std::to_wstring(*options.snapshot) + L": " + pictures[0].first + L", " + pictures[1].first;
    return true;
}

void PrintSummary(const std::wstring& output, const VideoFormat& format, const RunSummary& run,
                  const FilterLoader& loader) {
    std::printf("zolt-sharpen: wrote %s\n", Utf8(output).c_str());
    // The sign of the height carries the row order, positive for bottom-up, so it is dropped for
    // printing: -1080 shows as 1080.
    std::printf("  frames    %ld of %dx%d RGB24\n", run.frames, format.width, format.height < 0 ? -format.height : format.height);
    std::printf("  input     %s\n", format.decoded ? "decoded to RGB24 by the system's DirectShow decoder"
                                                    : "uncompressed RGB24, frames as they are");
    std::printf("  audio     %s\n", Utf8(run.audio).c_str());
    // A run of no measurable length prints 0.0 fps instead of dividing by zero. Otherwise 300
    // frames in 12.50 s give 24.0 fps.
    std::printf("  time      %.2f s, %.1f fps\n", run.seconds, run.seconds > 0 ? run.frames / run.seconds : 0.0);
    std::printf("  size      %s\n", Megabytes(run.bytes).c_str());
    std::printf("  settings  %s\n", run.settings.c_str());
    std::printf("  filter    %s (%s)\n", Utf8(loader.DllPath()).c_str(),
                loader.Registered() ? "registered" : "beside the program, not registered");
    if (!run.snapshot.empty()) std::printf("  snapshot  %s\n", Utf8(run.snapshot).c_str());
}

// The steps go from checks that write nothing to the run itself. Commit is reached once the run
// has ended without an error or an interruption and with no fewer frames than announced, so each
// return before it leaves an existing OUTPUT as it was.
int Sharpen(const Options& options) {
    const std::wstring& input = options.files[0];
    const std::wstring& output = options.files[1];
    std::wstring error = CheckInput(input);
    if (!error.empty()) return Failure(error);
    // Everything this run would write is checked before anything is.
    std::vector<std::wstring> written = {output};
    if (options.snapshot) written.insert(written.end(), {output + L".before.png", output + L".after.png"});
    for (const std::wstring& path : written) {
        if (!OutputFile::MayWrite(path, input, options.overwrite, error)) return Failure(error);
    }

    // Declared before the filter and the graph so that it is destroyed after them on an early
    // return: the graph's sink writes to this file's handle and must not outlive it.
    OutputFile file;
    if (!file.Open(output, error)) return Failure(error);
    LoadedFilter loaded;
    if (!loaded.Load(error)) return Failure(error);

    auto graph = std::make_unique<SharpenGraph>();
    if (!graph->Open(input, error)) return Failure(error);
    const VideoFormat format = graph->Format();
    const long snapshot = options.snapshot.value_or(-1);
    RunSummary run;
    // With 300 frames, 299 is the last valid number, and 300 is refused here before any time is
    // spent on the run. A count of 0 means unknown, and then WriteSnapshots decides.
    if (options.snapshot && format.frames > 0 && snapshot >= format.frames) {
        return Failure(L"--snapshot " + std::to_wstring(snapshot) + L": " + input + L" has " +
                       std::to_wstring(format.frames) + L" frames (0 to " + std::to_wstring(format.frames - 1) + L")");
    }
    if (!graph->Complete(loaded.filter.Get(), file.Handle(), snapshot, !options.noAudio, error)) {
        return Failure(error);
    }
    run.audio = graph->AudioOutcome();
    if (!graph->AudioWarning().empty()) {
        // The input still has it: ffmpeg puts it beside the sharpened frames, which it copies.
        const std::wstring hint = L" (to add it: ffmpeg -i " + ShellWord(output) + L" -i " + ShellWord(input) +
                                  L" -map 0:v -map 1:a:0 -c:v copy -c:a pcm_s16le WITH-AUDIO.avi)";
        std::fprintf(stderr, "zolt-sharpen: %s%s\n", Utf8(graph->AudioWarning()).c_str(), Utf8(hint).c_str());
    }
    // The settings are in place before Run starts the stream. Their description is taken now
    // because the filter is released before the summary is printed.
    ApplySettings(options, loaded.control.Get());
    run.settings = DescribeSettings(loaded.control.Get());

    Progress progress(format.frames, !options.quiet);
    const bool ran = graph->Run([&](long done) {
        progress.Update(done);
        return !g_interrupted.load();
    }, error);
    run.frames = graph->FramesDone();
    progress.Finish(run.frames);
    run.seconds = progress.Seconds();
    // The interruption is tested before the result of Run, so that a stopped run ends with 130
    // whatever Run answered.
    if (g_interrupted) {
        std::fprintf(stderr, "zolt-sharpen: interrupted; %s not written\n", Utf8(output).c_str());
        return 130;
    }
    if (!ran) return Failure(error);
    // A stream can end without an error and still be short, say after 240 of 300 frames. That
    // counts as a failure before Commit, so a truncated video does not take OUTPUT's name.
    if (format.frames > 0 && run.frames < format.frames) {
        return Failure(input + L" ends after " + std::to_wstring(run.frames) + L" of its " +
                       std::to_wstring(format.frames) + L" frames");
    }

    // The kept frame belongs to the graph's tap, so it has to be copied out before the reset.
    const std::vector<uint8_t> before = graph->KeptFrame();
    // The sink writes through the file until the graph has gone.
    graph.reset();
    // Both references are to the same filter, which stays alive until both are gone. The loader
    // remains, because PrintSummary still asks it for the DLL's path.
    loaded.filter = nullptr;
    loaded.control = nullptr;

    run.bytes = file.Size();
    // The snapshots have to wait for this: ReadFrame opens OUTPUT under its final name, which the
    // file gets here.
    if (!file.Commit(error)) return Failure(error);
    if (options.snapshot && !WriteSnapshots(options, format, before, run.frames, run.snapshot, error)) {
        return Failure(error);
    }
    PrintSummary(output, format, run, loaded.loader);
    return 0;
}

// The command, with COM around it: every filter is gone, and with it its save, once COM is.
int RunCommand(const Options& options) {
    ComScope com(COINIT_MULTITHREADED);
    if (FAILED(com.Result())) return Failure(L"cannot start COM: " + HResultText(com.Result()));
    if (options.list) return List();
    // Parse lets an empty file list through for --list and for --save alone, and --list has
    // returned above, so this is a run that stores.
    if (options.files.empty()) return Store(options);
    return Sharpen(options);
}

// The file version in this program's version resource.
std::wstring OwnVersion() {
    wchar_t path[MAX_PATH] = {};
    if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return L"(unknown)";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) return L"(unknown)";
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path, 0, size, block.data())) return L"(unknown)";
    wchar_t* text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\FileVersion", reinterpret_cast<void**>(&text),
                        &length) || length == 0) {
        return L"(unknown)";
    }
    // The text points into the block, which goes on return, so it is copied. wcsnlen leaves out
    // the terminating null that the length can include.
    return std::wstring(text, wcsnlen(text, length));
}

// The stored settings as they were before the run; a failure to put them back fails the run.
int PutBack(const StoredSettings& found, int status) {
    const LSTATUS restored = found.Restore();
    if (restored == ERROR_SUCCESS) return status;
    const int failed = Failure(L"cannot put back the filter's stored settings in HKEY_LOCAL_MACHINE\\" +
                               std::wstring(kStoredSettingsKey) + L": " + HResultText(HRESULT_FROM_WIN32(restored)));
    // An earlier failure keeps its status and the message is merely added: 0 becomes 1, while 130
    // stays 130.
    return status == 0 ? failed : status;
}

}  // namespace

int main() {
    int count = 0;
    // The command line is taken as UTF-16, because main's own arguments would come in the ANSI
    // code page and lose characters of some file names. The list is one block, freed after the
    // copies are made, and the first entry is the program's name.
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; i < count; ++i) arguments.emplace_back(list[i]);
    LocalFree(list);

    Options options;
    const std::wstring problem = Parse(arguments, options);
    if (!problem.empty()) return UsageError(problem);
    if (options.help) {
        std::fputs(Usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        // The pointer size gives the bitness, 8 bytes printing as 64. It matters to the user
        // because a filter DLL loads only into a process of its own bitness.
        std::printf("zolt-sharpen %s (%d-bit)\n", Utf8(OwnVersion()).c_str(), static_cast<int>(sizeof(void*) * 8));
        return 0;
    }

    // This has to be read before any filter exists, because the filter stores its settings when it
    // goes, even after a mere --list.
    const StoredSettings found;
    if (options.save) {
        // Tested before the run, so that missing rights show at once and not after a long video
        // has been sharpened.
        const LSTATUS writable = StoredSettings::CheckWritable();
        if (writable != ERROR_SUCCESS) {
            found.Restore();
            return Failure(L"--save: cannot store the settings in HKEY_LOCAL_MACHINE\\" +
                           std::wstring(kStoredSettingsKey) + L": " + HResultText(HRESULT_FROM_WIN32(writable)) +
                           L"; storing them needs administrator rights (run from an elevated prompt)");
        }
    }

    // The event comes before the handler that waits on it. It is a manual-reset event, so once set
    // it also lets through a handler that arrives late.
    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    int status = RunCommand(options);
    // The settings of this run stay when --save was given and the run succeeded. In all other
    // cases, a failed --save run included, the earlier ones are put back.
    if (!options.save || status != 0) {
        status = PutBack(found, status);
    } else if (!options.files.empty()) {
        std::printf("  stored    these settings are now the filter's stored settings\n");
    }
    // The flushes precede the event: once it is set, a waiting handler returns and Windows may end
    // the process, taking unwritten output with it.
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_finished != nullptr) SetEvent(g_finished);
    return status;
}
