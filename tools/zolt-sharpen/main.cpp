// zolt-sharpen: sharpens an uncompressed RGB24 AVI file through a DirectShow graph with the
// ZOLT Video Unsharp Mask Filter.
#include "AviHeaders.h"
#include "FilterLoader.h"
#include "OutputFile.h"
#include "PngFile.h"
#include "Progress.h"
#include "SharpenGraph.h"
#include "StoredSettings.h"

#include <QTZUsMsk.h>
#include <shellapi.h>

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

const char kUsage[] =
    "usage: zolt-sharpen [--radius R] [--amount A] [--threshold T] [--disable] [--snapshot N]\n"
    "                    [--save] [--quiet] INPUT.avi OUTPUT.avi\n"
    "       zolt-sharpen --save [--radius R] [--amount A] [--threshold T] [--disable]\n"
    "       zolt-sharpen --list\n"
    "\n"
    "Sharpens the video of an uncompressed 24-bit RGB AVI file with the ZOLT Video Unsharp Mask\n"
    "Filter, through a DirectShow graph: File Source (Async), AVI Splitter, the filter, AVI Mux.\n"
    "The output holds the sharpened video only.\n"
    "\n"
    "  --radius R       blur radius, 1 to 100 (turns off the filter's default radius)\n"
    "  --amount A       strength in percent, 0 to 500\n"
    "  --threshold T    smallest amplified difference that changes a byte, 0 to 255 (turns off\n"
    "                   the filter's default threshold)\n"
    "  --disable        frames pass through the filter unchanged\n"
    "  --snapshot N     also write OUTPUT.before.png and OUTPUT.after.png of frame N (from 0)\n"
    "  --save           keep this run's settings as the filter's stored settings, which every\n"
    "                   program that uses the filter on this machine starts from (needs\n"
    "                   administrator rights); without files, store them and sharpen nothing\n"
    "  --quiet          no progress\n"
    "  --list           say where the filter comes from and what its stored settings are\n"
    "  --help           this text\n"
    "\n"
    "Without options the filter's own stored settings apply. Options apply to this run only: the\n"
    "stored settings are left as they were, unless --save is given. A value out of range is clamped\n"
    "into it, as the filter clamps it, with a notice. The filter is created by its class id when it is\n"
    "registered (regsvr32 QTZUsMsk.dll), and otherwise from the QTZUsMsk.dll beside this program.\n"
    "OUTPUT is written under a temporary name beside it and renamed when complete: a failed or\n"
    "interrupted run leaves no OUTPUT and leaves an existing one as it was.\n"
    "\n"
    "Progress goes to standard error, the summary to standard output.\n"
    "Exit status: 0 on success, 1 when the run fails, 2 for a usage error, 130 when interrupted.\n"
    "\n"
    "Other video, into RGB24 and back:\n"
    "  ffmpeg -i in.mp4 -an -c:v rawvideo -pix_fmt bgr24 in.avi\n"
    "  zolt-sharpen --radius 5 in.avi sharp.avi\n"
    "  ffmpeg -i sharp.avi -i in.mp4 -map 0:v -map 1:a? -c:v libx264 -crf 18 out.mp4\n";

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

int UsageError(const std::wstring& message) {
    std::fprintf(stderr, "zolt-sharpen: %s (see --help)\n", Utf8(message).c_str());
    return 2;
}

int Failure(const std::wstring& message) {
    std::fprintf(stderr, "zolt-sharpen: %s\n", Utf8(message).c_str());
    return 1;
}

struct Options {
    std::optional<long> radius;
    std::optional<long> amount;
    std::optional<long> threshold;
    bool disable = false;
    long snapshot = -1;
    bool quiet = false;
    bool save = false;
    bool list = false;
    bool help = false;
    std::vector<std::wstring> files;
};

bool ParseNumber(const std::wstring& text, long& value) {
    if (text.empty() || text[0] == L' ' || text[0] == L'+') return false;
    wchar_t* end = nullptr;
    errno = 0;
    value = std::wcstol(text.c_str(), &end, 10);
    return errno == 0 && *end == L'\0';
}

// Parses the command line; an empty answer means success.
std::wstring Parse(const std::vector<std::wstring>& arguments, Options& options) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        const auto number = [&](std::optional<long>& target) -> std::wstring {
            if (i + 1 >= arguments.size()) return argument + L" needs a value";
            long value = 0;
            if (!ParseNumber(arguments[++i], value)) return L"not a whole number for " + argument + L": '" + arguments[i] + L"'";
            target = value;
            return {};
        };
        std::wstring problem;
        if (argument == L"--radius") {
            problem = number(options.radius);
        } else if (argument == L"--amount") {
            problem = number(options.amount);
        } else if (argument == L"--threshold") {
            problem = number(options.threshold);
        } else if (argument == L"--snapshot") {
            std::optional<long> frame;
            problem = number(frame);
            if (problem.empty() && *frame < 0) problem = L"--snapshot needs a frame number of 0 or more";
            if (problem.empty()) options.snapshot = *frame;
        } else if (argument == L"--disable") {
            options.disable = true;
        } else if (argument == L"--save") {
            options.save = true;
        } else if (argument == L"--quiet") {
            options.quiet = true;
        } else if (argument == L"--list") {
            options.list = true;
        } else if (argument == L"--help" || argument == L"-h") {
            options.help = true;
        } else if (argument.size() > 1 && argument[0] == L'-') {
            problem = L"unknown option " + argument;
        } else {
            options.files.push_back(argument);
        }
        if (!problem.empty()) return problem;
    }
    if (options.help) return {};
    if (options.list) {
        if (!options.files.empty()) return L"--list takes no files";
        if (options.save) return L"--list and --save do not go together";
        return {};
    }
    if (options.save && options.files.empty()) {
        if (options.snapshot >= 0) return L"--snapshot needs INPUT.avi and OUTPUT.avi";
        return {};
    }
    if (options.files.size() != 2) return L"expected INPUT.avi and OUTPUT.avi";
    return {};
}

long Clamped(const char* name, long value, long low, long high) {
    if (value >= low && value <= high) return value;
    const long clamped = value < low ? low : high;
    std::fprintf(stderr, "zolt-sharpen: %s %ld is out of range %ld to %ld; the filter uses %ld\n", name, value,
                 low, high, clamped);
    return clamped;
}

// The settings as the filter will apply them to frames.
std::string DescribeSettings(IQTZUshrpMsk* control) {
    VARIANT_BOOL enabled = VARIANT_TRUE, defaultRadius = VARIANT_TRUE, defaultThreshold = VARIANT_TRUE;
    long radius = 0, amount = 0, threshold = 0;
    control->get_Enabled(&enabled);
    control->get_UseDefaultRadius(&defaultRadius);
    control->get_UseDefaultThreshold(&defaultThreshold);
    control->get_Radius(&radius);
    control->get_UnsharpMask(&amount);
    control->get_Threshold(&threshold);
    std::string text = defaultRadius != VARIANT_FALSE ? "radius 1 (default)" : "radius " + std::to_string(radius);
    text += ", amount " + std::to_string(amount);
    text += defaultThreshold != VARIANT_FALSE ? ", threshold 0 (default)" : ", threshold " + std::to_string(threshold);
    if (enabled == VARIANT_FALSE) text += ", disabled: frames pass unchanged";
    return text;
}

void ApplySettings(const Options& options, IQTZUshrpMsk* control) {
    if (options.radius) {
        Clamped("radius", *options.radius, 1, 100);
        control->put_UseDefaultRadius(VARIANT_FALSE);
        control->put_Radius(*options.radius);
    }
    if (options.amount) {
        Clamped("amount", *options.amount, 0, 500);
        control->put_UnsharpMask(*options.amount);
    }
    if (options.threshold) {
        Clamped("threshold", *options.threshold, 0, 255);
        control->put_UseDefaultThreshold(VARIANT_FALSE);
        control->put_Threshold(*options.threshold);
    }
    if (options.disable) control->put_Enabled(VARIANT_FALSE);
}

std::atomic<bool> g_interrupted{false};
HANDLE g_finished = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    g_interrupted = true;
    // Closing the console ends the process when this returns: give the run time to clean up.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        if (g_finished != nullptr) WaitForSingleObject(g_finished, 5000);
    }
    return TRUE;
}

class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};

int List() {
    FilterLoader loader;
    ComPtr<IBaseFilter> filter;
    std::wstring error;
    const HRESULT hr = loader.Create(filter, error);
    wchar_t id[64] = {};
    StringFromGUID2(CLSID_QTZUshrpMsk, id, 64);
    std::printf("ZOLT Video Unsharp Mask Filter %s\n", Utf8(id).c_str());
    if (loader.Registered()) {
        std::printf("  registered: yes, created with CoCreateInstance\n");
    } else {
        std::printf("  registered: no, created from the DLL beside this program\n");
    }
    std::printf("  DLL: %s\n", Utf8(loader.DllPath()).c_str());
    if (FAILED(hr)) return Failure(error + L": " + HResultText(hr));
    ComPtr<IQTZUshrpMsk> control = filter.As<IQTZUshrpMsk>();
    if (!control) return Failure(L"the filter has no IQTZUshrpMsk interface");
    std::printf("  stored settings: %s\n", DescribeSettings(control.Get()).c_str());
    return 0;
}

// --save without files: the options become the filter's stored settings when its filter goes.
int Store(const Options& options) {
    FilterLoader loader;
    ComPtr<IBaseFilter> filter;
    std::wstring error;
    const HRESULT hr = loader.Create(filter, error);
    if (FAILED(hr)) return Failure(error + L": " + HResultText(hr));
    ComPtr<IQTZUshrpMsk> control = filter.As<IQTZUshrpMsk>();
    if (!control) return Failure(L"the filter has no IQTZUshrpMsk interface");
    ApplySettings(options, control.Get());
    std::printf("zolt-sharpen: stored settings: %s\n", DescribeSettings(control.Get()).c_str());
    return 0;
}

// A readable AVI file with 24-bit RGB video, or a one-line reason why not.
std::wstring CheckInput(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        return L"cannot read " + path + L": " + HResultText(hr);
    }
    std::vector<AviStream> streams;
    const bool avi = ReadAviStreams(file, streams);
    CloseHandle(file);
    if (!avi) return path + L" is not an AVI file";
    for (const AviStream& stream : streams) {
        if (stream.type != mmioFOURCC('v', 'i', 'd', 's')) continue;
        if (stream.compression == BI_RGB && stream.bits == 24) return {};
        return path + L" holds " + DescribeVideo(stream.compression, stream.bits) +
               L" video, not uncompressed 24-bit RGB; convert it with: ffmpeg -i " + path +
               L" -c:v rawvideo -pix_fmt bgr24 CONVERTED.avi";
    }
    return path + L" has no video stream";
}

bool ReadFrame(const std::wstring& path, long index, std::vector<uint8_t>& frame, std::wstring& error) {
    SharpenGraph graph;
    if (!graph.Open(path, error) || !graph.CompleteForReading(index, error)) return false;
    if (!graph.Run([](long) { return !g_interrupted.load(); }, error)) return false;
    frame = graph.KeptFrame();
    if (frame.empty()) {
        error = L"frame " + std::to_wstring(index) + L" is missing from " + path;
        return false;
    }
    return true;
}

std::string Megabytes(ULONGLONG bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB (%llu bytes)", static_cast<double>(bytes) / 1e6, bytes);
    return text;
}

int Sharpen(const Options& options) {
    const std::wstring& input = options.files[0];
    const std::wstring& output = options.files[1];
    std::wstring error = CheckInput(input);
    if (!error.empty()) return Failure(error);

    OutputFile file;
    if (!file.Open(output, error)) return Failure(error);

    FilterLoader loader;
    ComPtr<IBaseFilter> filter;
    HRESULT hr = loader.Create(filter, error);
    if (FAILED(hr)) return Failure(error + L": " + HResultText(hr));
    ComPtr<IQTZUshrpMsk> control = filter.As<IQTZUshrpMsk>();
    if (!control) return Failure(L"the filter has no IQTZUshrpMsk interface");

    auto graph = std::make_unique<SharpenGraph>();
    if (!graph->Open(input, error)) return Failure(error);
    const VideoFormat format = graph->Format();
    if (options.snapshot >= 0 && format.frames > 0 && options.snapshot >= format.frames) {
        return Failure(L"--snapshot " + std::to_wstring(options.snapshot) + L": " + input + L" has " +
                       std::to_wstring(format.frames) + L" frames (0 to " + std::to_wstring(format.frames - 1) + L")");
    }
    if (!graph->Complete(filter.Get(), file.Handle(), options.snapshot, error)) return Failure(error);
    ApplySettings(options, control.Get());
    const std::string settings = DescribeSettings(control.Get());

    Progress progress(format.frames, !options.quiet);
    const bool ran = graph->Run([&](long done) {
        progress.Update(done);
        return !g_interrupted.load();
    }, error);
    const long frames = graph->FramesDone();
    progress.Finish(frames);
    const double seconds = progress.Seconds();
    if (g_interrupted) {
        std::fprintf(stderr, "zolt-sharpen: interrupted; %s not written\n", Utf8(output).c_str());
        return 130;
    }
    if (!ran) return Failure(error);
    if (format.frames > 0 && frames < format.frames) {
        return Failure(input + L" ends after " + std::to_wstring(frames) + L" of its " +
                       std::to_wstring(format.frames) + L" frames");
    }

    const std::vector<uint8_t> before = graph->KeptFrame();
    // The sink writes through the file until the graph has gone.
    graph.reset();
    filter = nullptr;
    control = nullptr;

    const ULONGLONG bytes = file.Size();
    if (!file.Commit(error)) return Failure(error);

    std::wstring snapshotLine;
    if (options.snapshot >= 0) {
        if (before.empty()) {
            return Failure(L"--snapshot " + std::to_wstring(options.snapshot) + L": " + input + L" has only " +
                           std::to_wstring(frames) + L" frames");
        }
        // The picture after is the frame as it was written.
        std::vector<uint8_t> after;
        if (!ReadFrame(output, options.snapshot, after, error)) return Failure(error);
        const std::wstring beforePath = output + L".before.png";
        const std::wstring afterPath = output + L".after.png";
        if (FAILED(hr = WritePng(beforePath, before, format.width, format.height))) {
            return Failure(L"cannot write " + beforePath + L": " + HResultText(hr));
        }
        if (FAILED(hr = WritePng(afterPath, after, format.width, format.height))) {
            return Failure(L"cannot write " + afterPath + L": " + HResultText(hr));
        }
        snapshotLine = L"frame " + std::to_wstring(options.snapshot) + L": " + beforePath + L", " + afterPath;
    }

    std::printf("zolt-sharpen: wrote %s\n", Utf8(output).c_str());
    std::printf("  frames    %ld of %dx%d RGB24\n", frames, format.width, format.height < 0 ? -format.height : format.height);
    std::printf("  time      %.2f s, %.1f fps\n", seconds, seconds > 0 ? frames / seconds : 0.0);
    std::printf("  size      %s\n", Megabytes(bytes).c_str());
    std::printf("  settings  %s\n", settings.c_str());
    std::printf("  filter    %s (%s)\n", Utf8(loader.DllPath()).c_str(),
                loader.Registered() ? "registered" : "beside the program, not registered");
    if (!snapshotLine.empty()) std::printf("  snapshot  %s\n", Utf8(snapshotLine).c_str());
    return 0;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; i < count; ++i) arguments.emplace_back(list[i]);
    LocalFree(list);

    Options options;
    const std::wstring problem = Parse(arguments, options);
    if (!problem.empty()) return UsageError(problem);
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    const StoredSettings found;
    if (options.save) {
        const LSTATUS writable = StoredSettings::CheckWritable();
        if (writable != ERROR_SUCCESS) {
            found.Restore();
            return Failure(L"--save: cannot store the settings in HKEY_LOCAL_MACHINE\\" +
                           std::wstring(kStoredSettingsKey) + L": " + HResultText(HRESULT_FROM_WIN32(writable)) +
                           L"; storing them needs administrator rights (run from an elevated prompt)");
        }
    }

    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    int status = 0;
    {
        // Every filter is gone, and with it its save, once COM is.
        ComScope com;
        if (FAILED(com.Result())) {
            status = Failure(L"cannot start COM: " + HResultText(com.Result()));
        } else if (options.list) {
            status = List();
        } else if (options.files.empty()) {
            status = Store(options);
        } else {
            status = Sharpen(options);
        }
    }
    if (!options.save || status != 0) {
        const LSTATUS restored = found.Restore();
        if (restored != ERROR_SUCCESS) {
            const int failed = Failure(L"cannot put back the filter's stored settings in HKEY_LOCAL_MACHINE\\" +
                                       std::wstring(kStoredSettingsKey) + L": " +
                                       HResultText(HRESULT_FROM_WIN32(restored)));
            if (status == 0) status = failed;
        }
    } else if (!options.files.empty()) {
        std::printf("  stored    these settings are now the filter's stored settings\n");
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_finished != nullptr) SetEvent(g_finished);
    return status;
}
