// zolt-sharpen under Wine, as a user runs it: a child process on generated video files, its output
// read back through our own graph (File Source, AVI Splitter, Sample Grabber) and compared with the
// independent computation of the unsharp mask.
#include "AviHeaders.h"
#include "GraphTesting.h"
#include "IndependentUnsharpMask.h"
#include "RegistryTesting.h"
#include "TestPaths.h"

#include <wincodec.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

using namespace TestSupport;

namespace {

// The shape of clip.avi, which the tests of the undecoded clip share. A 24-bit row of 37 pixels is
// 111 bytes, one short of a DIB's multiple of four, so a mix-up of width and stride shows in the
// comparison. The text "frames    12 of 37x21" and the snapshot numbers 5 and 12 further down are
// written out and have to change with these.
constexpr int kWidth = 37;
constexpr int kHeight = 21;
constexpr long kFrames = 12;

// Only joins the path and does not look for the file, so the error cases can name a media file
// that is absent.
std::filesystem::path Media(const char* name) {
    return std::filesystem::path(HOST_MEDIA) / name;
}

// Binary mode keeps the carriage returns, which the version test compares. A file that cannot be
// opened reads as an empty string.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The exit code starts at a value no test expects, so a host that could not be started fails the
// exit code check rather than passing as 0.
struct RunResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

// Runs the host beside this test program with `arguments`, its output streams caught in files.
RunResult RunHost(const std::vector<std::wstring>& arguments, const ScratchFolder& scratch) {
    // Each argument is put in quotes with nothing escaped, so a path with spaces stays one
    // argument, but an argument must not itself contain a quote or end in a backslash.
    std::wstring command = L"\"" + (ProgramFolder() / HOST_PROGRAM).wstring() + L"\"";
    for (const std::wstring& argument : arguments) command += L" \"" + argument + L"\"";
    // The TRUE makes both file handles inheritable. Together with the TRUE given to CreateProcessW
    // and STARTF_USESTDHANDLES it is what lets the child write to them; without any one of the
    // three its output would not reach the files.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Files of their own for each run: under Wine a finished run's standard error can stay open
    // for a while (and be refused to the next run that would write it).
    static int runs = 0;
    // The count runs on across the tests of one process. FilesIn and HostErrors leave out names
    // that begin with "stdout-" or "stderr-", so the two prefixes have to stay the same there.
    ++runs;
    const std::filesystem::path outPath = scratch / ("stdout-" + std::to_string(runs) + ".txt");
    const std::filesystem::path errPath = scratch / ("stderr-" + std::to_string(runs) + ".txt");
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    RunResult result;
    // CreateProcessW may write into its command line, hence the string's own buffer and not a
    // constant. With no application name given, the program is the first quoted part of that line.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        // There is no time limit here: a host that hangs holds up the whole test program.
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    // The streams are read only after the process has ended and our own handles are closed, so the
    // text is complete.
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
}

// Every video frame of an AVI file as the AVI Splitter delivers it (rows bottom-up).
std::vector<std::vector<uint8_t>> DecodeFrames(const std::filesystem::path& path) {
    // Any step that fails ends in an empty vector and reports nothing itself. Callers therefore
    // check the number of frames before they index into the result.
    std::vector<std::vector<uint8_t>> frames;
    Graph graph;
    ComPtr<IBaseFilter> source;
    ComPtr<IBaseFilter> splitter;
    CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.PutVoid());
    CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.PutVoid());
    if (!source || !splitter) return frames;
    graph.Add(source.Get(), L"Source");
    graph.Add(splitter.Get(), L"Splitter");
    // The file is loaded before the pins are connected, because the source can offer a media type
    // on its output only once it knows the file.
    if (FAILED(source.As<IFileSourceFilter>()->Load(path.c_str(), nullptr))) return frames;
    if (FAILED(graph.Connect(source.Get(), L"Out", splitter.Get(), L"In"))) return frames;
    ComPtr<GrabberCallback> callback = GrabberCallback::Create();
    if (!graph.AddGrabberChain(callback.Get(), splitter.Get())) return frames;
    // EC_COMPLETE comes when the stream has ended at the renderer, by which time the callback has
    // been given the last frame. A timeout discards the frames received so far, so a partial
    // decode cannot be taken for a short file.
    if (FAILED(graph.RunUnclocked()) || !graph.WaitForEvent(EC_COMPLETE, 30000)) return frames;
    graph.Stop();
    for (const ReceivedSample& sample : callback->Samples()) frames.push_back(sample.bytes);
    return frames;
}

// Compares 3 * width bytes of each row and skips the padding: for the clip 111 of 112 bytes, over
// 21 rows. Either buffer may be longer than stride * rows, but a shorter one, such as the empty
// result of a failed read, is a failure and is not indexed. The defaults fit clip.avi only; other
// videos pass their own size.
testing::AssertionResult SamePixels(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                                    int width = kWidth, int height = kHeight) {
    const std::size_t stride = PaddedStride(width);
    const std::size_t rows = static_cast<std::size_t>(height);
    if (expected.size() < stride * rows || actual.size() < stride * rows) {
        return testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size();
    }
    for (std::size_t y = 0; y < rows; ++y) {
        if (!std::equal(expected.begin() + static_cast<std::ptrdiff_t>(y * stride),
                        expected.begin() + static_cast<std::ptrdiff_t>(y * stride + 3 * static_cast<std::size_t>(width)),
                        actual.begin() + static_cast<std::ptrdiff_t>(y * stride))) {
            return testing::AssertionFailure() << "row " << y << " differs";
        }
    }
    return testing::AssertionSuccess();
}

// A PNG's pixels as bottom-up rows padded like a DIB, to compare with frames of the splitter.
std::vector<uint8_t> ReadPng(const std::filesystem::path& path) {
    // Stays empty on every failure, which SamePixels then reports as a size that is too small.
    std::vector<uint8_t> frame;
    ComPtr<IWICImagingFactory> factory;
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                     factory.PutVoid());
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> picture;
    if (!factory || FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                             WICDecodeMetadataCacheOnDemand, decoder.Put())) ||
        FAILED(decoder->GetFrame(0, picture.Put()))) {
        return frame;
    }
    UINT width = 0, height = 0;
    WICPixelFormatGUID format{};
    picture->GetSize(&width, &height);
    picture->GetPixelFormat(&format);
    // The pixels are not converted, so a snapshot in another format or of another size counts as
    // unreadable. This also keeps the buffer below, sized from the constants, right for the
    // picture.
    if (width != kWidth || height != kHeight || format != GUID_WICPixelFormat24bppBGR) return frame;
    const std::size_t stride = PaddedStride(kWidth);
    std::vector<uint8_t> topDown(stride * kHeight);
    if (FAILED(picture->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(topDown.size()),
                                   topDown.data()))) {
        return frame;
    }
    frame.resize(topDown.size());
    for (std::size_t y = 0; y < kHeight; ++y) {
        // WIC hands out the top row first while the splitter's frames begin with the bottom one:
        // row 0 goes to row 20, row 20 to row 0. The stride is the same on both sides, so whole
        // padded rows can be copied.
        std::copy_n(&topDown[y * stride], stride, &frame[(kHeight - 1 - y) * stride]);
    }
    return frame;
}

// One set of settings serves both sides of a test: FilterValues turns it into registry values, and
// IndependentSharpen gets its numbers for the expected pixels. With enabled false the expected
// frame is the input frame itself.
struct StoredSettings {
    long radius = 1;
    long amount = 250;
    long threshold = 0;
    bool enabled = true;
};

// The settings every host test starts from, stored where the host's filter loads them: the real
// machine key of the prefix (this test program's own HKEY_LOCAL_MACHINE is a private one). A run
// without options sharpens with these; options apply to their run only.
const StoredSettings kStored{6, 140, 2, true};

// Both paths are relative to the key RealMachineSoftware returns. Clean-up removes the upper one,
// so that a test can also begin with no parent key at all.
const wchar_t* const kZoltwareKey = L"Zoltware";
const wchar_t* const kSettingsKey = L"Zoltware\\DShow\\Filters\\UnsharpMask";

using Bytes = std::vector<unsigned char>;

// Lowest byte first, as a REG_DWORD lies in the registry: 320 is 0x140 and becomes 40 01 00 00.
Bytes Dword(long value) {
    const auto v = static_cast<DWORD>(value);
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 24)};
}

// A 16-bit flag as the filter stores it: a REG_DWORD of two bytes.
Bytes Flag(bool value) { return value ? Bytes{0xFF, 0xFF} : Bytes{0, 0}; }

// Two bytes for each character, low byte first, with the terminating null counted as REG_SZ data
// expects: "Release" gives 16 bytes.
Bytes Text(const std::wstring& text) {
    Bytes bytes;
    for (const wchar_t c : text + L'\0') {
        bytes.push_back(static_cast<unsigned char>(c));
        bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    return bytes;
}

// Type and bytes are independent of each other, so a test can store data whose size does not fit
// its type.
struct StoredValue {
    std::wstring name;
    DWORD type;
    Bytes bytes;
};

// Every value of the settings key as the registry holds it, and which of its keys are there.
struct KeyState {
    // The parent key is tracked apart from the settings key, so a run that creates only the parent
    // still counts as a change.
    bool zoltware = false;
    bool key = false;
    // Sorted by name, so the order in which the registry lists the values plays no part in a
    // comparison.
    std::map<std::wstring, RegistryValue> values;

    // With equal counts and unique names, finding each value of one side in the other is enough to
    // prove both sets the same. Type and exact bytes must match: a flag of FF FF differs from one
    // of FF FF FF FF.
    bool operator==(const KeyState& other) const {
        if (zoltware != other.zoltware || key != other.key || values.size() != other.values.size()) return false;
        for (const auto& [name, value] : values) {
            const auto found = other.values.find(name);
            if (found == other.values.end() || found->second.type != value.type || found->second.bytes != value.bytes) {
                return false;
            }
        }
        return true;
    }
};

// Lets GoogleTest print both states when a comparison fails. Names are cut to one byte a
// character, which is enough for the plain ASCII names used here.
std::ostream& operator<<(std::ostream& out, const KeyState& state) {
    out << (state.zoltware ? "Zoltware" : "no Zoltware key") << ", " << (state.key ? "settings key" : "no settings key");
    for (const auto& [name, value] : state.values) {
        out << "\n  \"" << std::string(name.begin(), name.end()) << "\" type " << value.type << ":";
        // Without the conversion to int the byte would be printed as a character.
        for (const unsigned char b : value.bytes) out << ' ' << std::hex << std::setw(2) << std::setfill('0') << int{b};
        // std::hex stays in force on the stream, so it is undone here; otherwise the type number
        // of the next value would come out in hexadecimal.
        out << std::dec;
    }
    return out;
}

KeyState ReadKeyState() {
    KeyState state;
    HKEY machine = RealMachineSoftware();
    state.zoltware = RegistryKeyExists(machine, kZoltwareKey);
    HKEY key = nullptr;
    // Any failure to open looks like a missing key, so the caller needs at least the right to
    // query values. The read-only key of HostWithoutRights still grants that.
    if (RegOpenKeyExW(machine, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return state;
    state.key = true;
    // Goes on until RegEnumValueW reports anything but success, normally that there are no more
    // values. A name above 255 characters or data above 1024 bytes would end the listing too, so
    // test values have to stay below that.
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        RegistryValue value;
        value.bytes.resize(1024);
        // Both lengths are in-out parameters: the call replaces the capacity with the size found.
        // They are therefore set afresh for each value, or a short value would leave too little
        // room for the next.
        DWORD size = static_cast<DWORD>(value.bytes.size());
        if (RegEnumValueW(key, i, name, &length, nullptr, &value.type, value.bytes.data(), &size) != ERROR_SUCCESS) {
            break;
        }
        value.present = true;
        // Cut to the size the registry reports, so that a REG_DWORD of two bytes is compared as
        // two bytes and not as a padded buffer.
        value.bytes.resize(size);
        state.values[std::wstring(name, length)] = value;
    }
    RegCloseKey(key);
    return state;
}

// The key as a test wants it: nothing (no Zoltware key at all) or exactly `values`.
void PrepareKey(bool exists, const std::vector<StoredValue>& values) {
    HKEY machine = RealMachineSoftware();
    // A failed assertion leaves this function only, not the test that called it. Tests that call
    // it from their body go on, and compare the key they then read with what they expect.
    ASSERT_NE(machine, nullptr);
    // Results are not checked, since a key that is already gone is as good as one removed. The old
    // tree has to go first: creating the key again would open the existing one with its values,
    // and the state would no longer be exactly what was asked for.
    RegDeleteTreeW(machine, kZoltwareKey);
    RegDeleteKeyW(machine, kZoltwareKey);
    if (!exists) return;
    HKEY key = nullptr;
    // RegCreateKeyExW also creates the keys in between. An empty list of values leaves an empty
    // key, which is a different state from no key.
    ASSERT_EQ(RegCreateKeyExW(machine, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    for (const StoredValue& value : values) {
        ASSERT_EQ(WriteRegistryValue(machine, kSettingsKey, value.name.c_str(), value.type, value.bytes), ERROR_SUCCESS);
    }
}

// The six values as the filter writes them for these settings.
std::vector<StoredValue> FilterValues(const StoredSettings& settings, bool autoRadius, bool autoThreshold) {
    // The numbers are listed even when an auto flag is true. KeyState ignores the order, but
    // PrepareKey creates the values in it, and the first key case depends on which value a listing
    // shows first.
    return {{L"Unsharp Mask", REG_DWORD, Dword(settings.amount)},
            {L"Radius", REG_DWORD, Dword(settings.radius)},
            {L"Threshold", REG_DWORD, Dword(settings.threshold)},
            {L"Enable Unsharp Mask", REG_DWORD, Flag(settings.enabled)},
            {L"Enable Auto Radius", REG_DWORD, Flag(autoRadius)},
            {L"Enable Auto Threshold", REG_DWORD, Flag(autoThreshold)}};
}

// The counterpart of ReadKeyState, built without touching the registry, so a test can state the
// key it expects. Should a name occur twice, the later value wins, as it would when written with
// PrepareKey.
KeyState StateOf(bool exists, const std::vector<StoredValue>& values) {
    KeyState state;
    state.zoltware = state.key = exists;
    for (const StoredValue& value : values) state.values[value.name] = RegistryValue{true, value.type, value.bytes};
    return state;
}

// Every test begins with kStored in the registry, both auto flags off, and ends with the key
// removed. The host is a separate process, so the registry, its arguments and its files are how a
// test influences it.
class HostTest : public DllTest {
protected:
    // Tests that need another key call PrepareKey again in their body, which clears this one
    // first.
    void SetUp() override { PrepareKey(true, FilterValues(kStored, false, false)); }
    // The prefix is also where ./run.sh runs the host: leave no settings of ours behind.
    void TearDown() override {
        RegDeleteTreeW(RealMachineSoftware(), kZoltwareKey);
        RegDeleteKeyW(RealMachineSoftware(), kZoltwareKey);
        DllTest::TearDown();
    }
    ScratchFolder scratch_{"host"};
};

// When given, the expected settings are the complete set in force, including what the options
// leave alone: "Disabled" passes only a radius of 9, so amount 140 and threshold 2 come from
// kStored.
struct SettingsCase {
    const char* name;
    std::vector<std::wstring> options;
    std::optional<StoredSettings> expected;  // none: the stored settings
    const char* notice;                      // expected on standard error, or null
};

// Without this GoogleTest would print the bytes of the structure as the parameter.
std::ostream& operator<<(std::ostream& out, const SettingsCase& c) { return out << c.name; }

class HostSettings : public HostTest, public testing::WithParamInterface<SettingsCase> {};

// Runs the host once, then decodes its input and its output through the same graph, so that both
// arrive with the same row order and padding. Each output frame must equal the independently
// computed one, or the input frame when the filter is disabled.
TEST_P(HostSettings, EveryFrameIsTheEngineOutput) {
    const SettingsCase& c = GetParam();
    const StoredSettings settings = c.expected ? *c.expected : kStored;
    std::vector<std::wstring> arguments = c.options;
    arguments.push_back(Media("clip.avi").wstring());
    arguments.push_back((scratch_ / "sharp.avi").wstring());
    const RunResult run = RunHost(arguments, scratch_);
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_NE(run.out.find("frames    12 of 37x21"), std::string::npos) << run.out;
    if (c.notice != nullptr) {
        // The notice is looked for within the error text, which may hold other lines as well.
        EXPECT_NE(run.err.find(c.notice), std::string::npos) << run.err;
    }

    const std::vector<std::vector<uint8_t>> input = DecodeFrames(Media("clip.avi"));
    const std::vector<std::vector<uint8_t>> output = DecodeFrames(scratch_ / "sharp.avi");
    // The counts are asserted before the loop. Two failed decodes would both be empty, and the
    // loop would pass without comparing a frame.
    ASSERT_EQ(input.size(), static_cast<std::size_t>(kFrames));
    ASSERT_EQ(output.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Rows come bottom-up; the unsharp mask treats both row orders alike.
        const std::vector<uint8_t> expected =
            settings.enabled ? IndependentSharpen(input[i], kWidth, kHeight, PaddedStride(kWidth), settings.radius,
                                                  settings.amount, settings.threshold)
                             : input[i];
        EXPECT_TRUE(SamePixels(expected, output[i])) << "frame " << i;
    }
}

// Clamping moves each value to the nearest end of its range: radius 0 becomes 1, amount 900
// becomes 500 and threshold -4 becomes 0. The pixels check all three, the notice only the amount.
INSTANTIATE_TEST_SUITE_P(Host, HostSettings, testing::Values(
    SettingsCase{"Chosen", {L"--radius", L"7", L"--amount", L"320", L"--threshold", L"3"}, StoredSettings{7, 320, 3, true}, nullptr},
    SettingsCase{"Stored", {}, std::nullopt, nullptr},
    SettingsCase{"Clamped", {L"--radius", L"0", L"--amount", L"900", L"--threshold", L"-4"}, StoredSettings{1, 500, 0, true},
                 "amount 900 is out of range 0 to 500; the filter uses 500"},
    SettingsCase{"Disabled", {L"--disable", L"--radius", L"9"}, StoredSettings{9, 140, 2, false}, nullptr}),
    [](const testing::TestParamInfo<SettingsCase>& param) { return std::string(param.param.name); });

// Snapshot numbers count from zero, so 5 is input[5], the sixth frame. Only the radius is given;
// amount 140 and threshold 2 come from the stored settings.
TEST_F(HostTest, SnapshotShowsTheFrameBeforeAndAfter) {
    const std::filesystem::path output = scratch_ / "sharp.avi";
    const RunResult run = RunHost({L"--radius", L"4", L"--snapshot", L"5", Media("clip.avi").wstring(), output.wstring()},
                                  scratch_);
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    const std::vector<std::vector<uint8_t>> input = DecodeFrames(Media("clip.avi"));
    ASSERT_EQ(input.size(), static_cast<std::size_t>(kFrames));
    // The snapshot names are the whole output name with an ending added: sharp.avi.before.png, not
    // sharp.before.png.
    const std::vector<uint8_t> before = ReadPng(output.wstring() + L".before.png");
    const std::vector<uint8_t> after = ReadPng(output.wstring() + L".after.png");
    EXPECT_TRUE(SamePixels(input[5], before));
    EXPECT_TRUE(SamePixels(IndependentSharpen(input[5], kWidth, kHeight, PaddedStride(kWidth), 4, kStored.amount, kStored.threshold), after));
    EXPECT_FALSE(SamePixels(input[6], before)) << "the frames of the clip differ, so the frame number counts";
}

// Video the system decodes: the frames the filter gets are the decoder's, as --disable writes them.
struct DecodedCase {
    // Size and number of frames must be those of the media file: they appear in the expected
    // summary and set the stride for the comparison.
    const char* name;
    const char* input;
    int width;
    int height;
    long frames;
};

std::ostream& operator<<(std::ostream& out, const DecodedCase& c) { return out << c.name; }

class HostDecodes : public HostTest, public testing::WithParamInterface<DecodedCase> {};

// The system's decoder need not give the same pixels everywhere, so none are written down here. A
// first run with --disable records what the filter receives, and the second run is compared with
// the sharpened form of that.
TEST_P(HostDecodes, EveryDecodedFrameIsSharpened) {
    const DecodedCase& c = GetParam();
    const std::filesystem::path plain = scratch_ / "plain.avi";
    const std::filesystem::path sharp = scratch_ / "sharp.avi";
    const RunResult passed = RunHost({L"--disable", Media(c.input).wstring(), plain.wstring()}, scratch_);
    ASSERT_EQ(passed.exitCode, 0u) << passed.err;
    const RunResult run = RunHost({L"--radius", L"3", L"--amount", L"200", L"--threshold", L"1",
                                   Media(c.input).wstring(), sharp.wstring()}, scratch_);
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    const std::string frames = "frames    " + std::to_string(c.frames) + " of " + std::to_string(c.width) + "x" +
                               std::to_string(c.height) + " RGB24";
    EXPECT_NE(run.out.find(frames), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("decoded to RGB24 by the system's DirectShow decoder"), std::string::npos) << run.out;

    const std::vector<std::vector<uint8_t>> input = DecodeFrames(plain);
    const std::vector<std::vector<uint8_t>> output = DecodeFrames(sharp);
    ASSERT_EQ(input.size(), static_cast<std::size_t>(c.frames));
    ASSERT_EQ(output.size(), input.size());
    // Guards the loop below: on frames that sharpening leaves as they are, such as a flat colour,
    // it would pass even if the filter did nothing.
    EXPECT_FALSE(SamePixels(input[0], output[0], c.width, c.height)) << "the settings change the frames";
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::vector<uint8_t> expected =
            IndependentSharpen(input[i], c.width, c.height, PaddedStride(c.width), 3, 200, 1);
        EXPECT_TRUE(SamePixels(expected, output[i], c.width, c.height)) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Host, HostDecodes, testing::Values(
    DecodedCase{"Mjpeg", "mjpeg.avi", 32, 16, 3},
    DecodedCase{"H264", "h264.mp4", 48, 32, 5},
    DecodedCase{"OtherRgb", "rgb32.avi", 32, 16, 3}),
    [](const testing::TestParamInfo<DecodedCase>& param) { return std::string(param.param.name); });

// The stream types ('vids', 'auds') an AVI file's headers list.
std::vector<DWORD> StreamTypes(const std::filesystem::path& path) {
    // Keeps the order of the headers, so the audio test also checks that video is the first
    // stream.
    std::vector<DWORD> types;
    std::vector<AviStream> streams;
    ReadAviStreams(path.wstring(), streams);
    for (const AviStream& stream : streams) types.push_back(stream.type);
    return types;
}

// Calling rfind with position 0 tests only whether the line begins with the prefix. This separates
// the program's own messages from progress output and whatever else lands on standard error.
std::vector<std::string> ProgramLines(const std::string& text) {
    std::istringstream lines(text);
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("zolt-sharpen: ", 0) == 0) found.push_back(line);
    }
    return found;
}

const DWORD kVideoStream = mmioFOURCC('v', 'i', 'd', 's');
const DWORD kAudioStream = mmioFOURCC('a', 'u', 'd', 's');

// Audio goes into the output where the AVI Mux takes it (Wine's takes none), and the summary says
// what became of it: kept with an audio stream in the file, or one warning line and video only.
TEST_F(HostTest, AudioIsKeptWhereTheMuxTakesItAndTheSummarySaysSo) {
    const std::filesystem::path kept = scratch_ / "kept.avi";
    const RunResult run = RunHost({Media("pcm.avi").wstring(), kept.wstring()}, scratch_);
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(DecodeFrames(kept).size(), 5u);
    // Either outcome is accepted, but each has to be consistent: the summary, the warnings and the
    // streams in the file must tell the same story. The summary decides which set of checks
    // applies.
    if (run.out.find("audio     PCM 48000 Hz 2 ch kept") != std::string::npos) {
        EXPECT_EQ(StreamTypes(kept), (std::vector<DWORD>{kVideoStream, kAudioStream}));
        EXPECT_TRUE(ProgramLines(run.err).empty()) << run.err;
    } else {
        EXPECT_NE(run.out.find("audio     dropped (cannot be kept)"), std::string::npos) << run.out;
        const std::vector<std::string> warnings = ProgramLines(run.err);
        ASSERT_EQ(warnings.size(), 1u) << run.err;
        EXPECT_NE(warnings[0].find("warning: the PCM 48000 Hz 2 ch audio cannot be kept"), std::string::npos)
            << warnings[0];
        // The way to add it from the input, with both paths as given.
        EXPECT_NE(warnings[0].find("ffmpeg -i " + kept.string() + " -i " + Media("pcm.avi").string() +
                                   " -map 0:v -map 1:a:0 -c:v copy"),
                  std::string::npos)
            << warnings[0];
        EXPECT_EQ(StreamTypes(kept), std::vector<DWORD>{kVideoStream});
    }

    const std::filesystem::path dropped = scratch_ / "dropped.avi";
    // Dropping the audio on request is no reason for a warning, so unlike the case above no line
    // of the program's own may appear.
    const RunResult without = RunHost({L"--no-audio", Media("pcm.avi").wstring(), dropped.wstring()}, scratch_);
    ASSERT_EQ(without.exitCode, 0u) << without.err;
    EXPECT_NE(without.out.find("audio     dropped (--no-audio)"), std::string::npos) << without.out;
    EXPECT_TRUE(ProgramLines(without.err).empty()) << without.err;
    EXPECT_EQ(StreamTypes(dropped), std::vector<DWORD>{kVideoStream});
    EXPECT_EQ(DecodeFrames(dropped).size(), 5u);

    // An input without audio is reported as "none", which keeps it apart from audio that was
    // dropped.
    const RunResult silent = RunHost({Media("clip.avi").wstring(), (scratch_ / "silent.avi").wstring()}, scratch_);
    ASSERT_EQ(silent.exitCode, 0u) << silent.err;
    EXPECT_NE(silent.out.find("audio     none"), std::string::npos) << silent.out;
}

// What a machine may hold before the host runs.
struct KeyCase {
    const char* name;
    bool exists;
    std::vector<StoredValue> values;
};

std::ostream& operator<<(std::ostream& out, const KeyCase& c) { return out << c.name; }

// Has to stay above kKeyCases, which copies it: objects in one source file are initialised in the
// order of their definitions.
const Bytes kRelease = Text(L"Release");

// Takes its list by value, so the caller's list stays unchanged and a temporary can be passed.
std::vector<StoredValue> With(std::vector<StoredValue> values, const StoredValue& more) {
    values.push_back(more);
    return values;
}

// In the second entry the radius is a single byte of REG_BINARY, one flag has four bytes, and both
// "Threshold" and "Enable Auto Threshold" are missing. Each entry must come through every run
// unchanged, oddities included.
const KeyCase kKeyCases[] = {
    // The auto flags stored as true, so that a run with --radius changes the value that is
    // listed first both where values are listed by name (Wine) and in creation order (Windows).
    {"AsTheFilterWritesThem", true, With(FilterValues(kStored, true, true), {L"Version", REG_SZ, kRelease})},
    // All of these the filter would write back otherwise: clamped, missing, of another size or type.
    {"AsOthersWroteThem", true,
     {{L"Unsharp Mask", REG_DWORD, Dword(900)},
      {L"Radius", REG_BINARY, {5}},
      {L"Enable Unsharp Mask", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
      {L"Enable Auto Radius", REG_DWORD, {1, 0}},
      {L"Comment", REG_SZ, Text(L"set by hand")}}},
    {"EmptyKey", true, {}},
    {"NoKey", false, {}},
};

struct RunCase {
    const char* name;
    std::vector<std::wstring> options;
    const char* input;  // null: no files
    DWORD exitCode;
};

// None of these gives --save, so none may change the key. The failing run is there because the key
// has to be as before even when a run with options of its own ends early.
const RunCase kRunCases[] = {
    {"NoOptions", {}, "clip.avi", 0},
    {"EveryOption",
     {L"--radius", L"7", L"--amount", L"320", L"--threshold", L"3", L"--disable", L"--snapshot", L"5", L"--quiet"},
     "clip.avi", 0},
    {"Clamped", {L"--radius", L"0", L"--amount", L"900", L"--threshold", L"-4"}, "clip.avi", 0},
    {"List", {L"--list"}, nullptr, 0},
    {"FailedRun", {L"--radius", L"7", L"--amount", L"20"}, "truncated.avi", 1},
};

std::vector<std::wstring> Arguments(const RunCase& c, const ScratchFolder& scratch) {
    std::vector<std::wstring> arguments = c.options;
    // A case without an input gets no output and no -y either, only its options.
    if (c.input != nullptr) {
        arguments.push_back(L"-y");  // each run writes the same OUTPUT
        arguments.push_back(Media(c.input).wstring());
        arguments.push_back((scratch / "out.avi").wstring());
    }
    return arguments;
}

class HostLeavesStoredSettings : public HostTest, public testing::WithParamInterface<KeyCase> {};

// One test program per key for all the runs: under Wine each program costs about a second.
TEST_P(HostLeavesStoredSettings, ByteForByteAfterEveryKindOfRun) {
    const KeyCase& key = GetParam();
    PrepareKey(key.exists, key.values);
    const KeyState before = ReadKeyState();
    // Confirms that the key was prepared as asked and that ReadKeyState sees it. Otherwise two
    // equally wrong readings could agree in the loop.
    ASSERT_EQ(before, StateOf(key.exists, key.values));
    // The key is not prepared again between runs, so a run that changes it makes the runs after it
    // fail too. The first run named in the failures is the one to look at.
    for (const RunCase& run : kRunCases) {
        SCOPED_TRACE(run.name);
        const RunResult result = RunHost(Arguments(run, scratch_), scratch_);
        EXPECT_EQ(result.exitCode, run.exitCode) << result.err;
        EXPECT_EQ(ReadKeyState(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Host, HostLeavesStoredSettings, testing::ValuesIn(kKeyCases),
    [](const testing::TestParamInfo<KeyCase>& param) { return std::string(param.param.name); });

// The settings --list reports as stored.
std::string ListedSettings() {
    const ScratchFolder scratch("list");
    const RunResult list = RunHost({L"--list"}, scratch);
    const std::string label = "stored settings: ";
    const std::size_t at = list.out.find(label);
    // The complete output is returned when the label is missing, so that the failed comparison
    // shows what the program did print.
    if (at == std::string::npos) return list.out;
    const std::size_t start = at + label.size();
    // Takes the rest of the line without its line end. If no line end follows, the count is larger
    // than what remains and substr stops at the end of the text.
    return list.out.substr(start, list.out.find_first_of("\r\n", start) - start);
}

struct SaveCase {
    const char* name;
    bool keyExists;
    std::vector<std::wstring> options;
    const char* input;                               // null: no files
    DWORD exitCode;
    // Holds the six values the filter writes, without "Version", which the test adds for itself
    // where the key existed before.
    std::optional<std::vector<StoredValue>> stored;  // none: the key as it was
    const char* listed;                              // what --list says afterwards
};

std::ostream& operator<<(std::ostream& out, const SaveCase& c) { return out << c.name; }

class HostSave : public HostTest, public testing::WithParamInterface<SaveCase> {};

TEST_P(HostSave, StoresTheOptionsAsTheFilterWritesThem) {
    const SaveCase& c = GetParam();
    const std::vector<StoredValue> found = With(FilterValues(kStored, false, false), {L"Version", REG_SZ, kRelease});
    // When the case wants no key, PrepareKey ignores the values and leaves nothing behind.
    PrepareKey(c.keyExists, found);
    const KeyState before = ReadKeyState();
    std::vector<std::wstring> arguments = c.options;
    if (c.input != nullptr) {
        arguments.push_back(Media(c.input).wstring());
        arguments.push_back((scratch_ / "out.avi").wstring());
    }
    const RunResult run = RunHost(arguments, scratch_);
    ASSERT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.stored) {
        // The value self-registration wrote stays.
        std::vector<StoredValue> expected = *c.stored;
        if (c.keyExists) expected.push_back({L"Version", REG_SZ, kRelease});
        // The key is expected to exist even where the case began without one, since saving has to
        // create it.
        EXPECT_EQ(ReadKeyState(), StateOf(true, expected));
    } else {
        EXPECT_EQ(ReadKeyState(), before);
    }
    // This starts a second host process, so it shows that the stored values are also read back
    // with the same meaning. It comes after the registry checks, so that they see the key as the
    // run under test left it.
    EXPECT_EQ(ListedSettings(), c.listed);
}

// Options that are not given keep what is stored: --amount 80 alone leaves radius 6 and threshold
// 2. On a fresh machine --radius 12 turns the auto radius off, while the threshold stays on its
// default with its auto flag true. --snapshot is not a setting, so --save with nothing else ends
// with code 2 and creates no key.
INSTANTIATE_TEST_SUITE_P(Host, HostSave, testing::Values(
    SaveCase{"WithARun", true, {L"--save", L"--radius", L"7", L"--amount", L"320", L"--threshold", L"3", L"--disable"},
             "clip.avi", 0, FilterValues(StoredSettings{7, 320, 3, false}, false, false),
             "radius 7, amount 320, threshold 3, disabled: frames pass unchanged"},
    SaveCase{"WithoutFiles", true, {L"--amount", L"80", L"--save"}, nullptr, 0,
             FilterValues(StoredSettings{6, 80, 2, true}, false, false), "radius 6, amount 80, threshold 2"},
    SaveCase{"OnAFreshMachine", false, {L"--save", L"--radius", L"12"}, "clip.avi", 0,
             FilterValues(StoredSettings{12, 250, 0, true}, false, true), "radius 12, amount 250, threshold 0 (default)"},
    SaveCase{"AFailedRunStoresNothing", true, {L"--save", L"--radius", L"7"}, "truncated.avi", 1, std::nullopt,
             "radius 6, amount 140, threshold 2"},
    SaveCase{"NothingToStoreNothingToRun", false, {L"--save", L"--snapshot", L"2"}, nullptr, 2, std::nullopt,
             "radius 1 (default), amount 250, threshold 0 (default)"}),
    [](const testing::TestParamInfo<SaveCase>& param) { return std::string(param.param.name); });

// A key this account may read but not write, as for a user without administrator rights.
class HostWithoutRights : public HostTest {
protected:
    void SetUp() override {
        // The values have to be written first; after the next line the key no longer accepts them.
        HostTest::SetUp();
        // A protected access list, which takes nothing over from the parent key, with a single
        // entry: everyone may read (KR), and nobody is granted more.
        SetSecurity(L"D:P(A;OICI;KR;;;WD)");
    }
    void TearDown() override {
        // Full access (KA) has to return before the base class deletes the key. Otherwise the
        // deletion could be refused and the read-only key would stay in the way of the next test.
        SetSecurity(L"D:P(A;OICI;KA;;;WD)");
        HostTest::TearDown();
    }
    static void SetSecurity(const wchar_t* sddl) {
        ASSERT_EQ(TestSupport::SetRegistryKeySecurity(RealMachineSoftware(), kSettingsKey, sddl), ERROR_SUCCESS);
    }
};

// The failed --save must stop the program before it touches the video: neither an output file nor
// a changed key may be left, although input and output are themselves fine.
TEST_F(HostWithoutRights, SaveSaysSoAndRunsNothing) {
    const KeyState before = ReadKeyState();
    const std::filesystem::path output = scratch_ / "out.avi";
    const RunResult run = RunHost({L"--save", L"--radius", L"7", Media("clip.avi").wstring(), output.wstring()}, scratch_);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_NE(run.err.find("--save: cannot store the settings in HKEY_LOCAL_MACHINE\\SOFTWARE\\Zoltware\\DShow\\Filters\\UnsharpMask"),
              std::string::npos) << run.err;
    EXPECT_NE(run.err.find("administrator rights"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(ReadKeyState(), before);
}

TEST_F(HostWithoutRights, ARunWithOptionsStillWorks) {
    const KeyState before = ReadKeyState();
    const RunResult run = RunHost({L"--radius", L"7", Media("clip.avi").wstring(), (scratch_ / "out.avi").wstring()}, scratch_);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    // Radius 7 comes from the option, the other two from the stored values, so the run did read
    // the key it may not write.
    EXPECT_NE(run.out.find("settings  radius 7, amount 140, threshold 2"), std::string::npos) << run.out;
    EXPECT_EQ(ReadKeyState(), before);
}

struct ListCase {
    const char* name;
    bool registered;
    const char* says;
};

std::ostream& operator<<(std::ostream& out, const ListCase& c) { return out << c.name; }

// The class key a registration writes, for the test's own prefix, removed again at the end.
class ClassRegistration {
public:
    ClassRegistration() {
        // A GUID in braces takes 38 characters and a null, well within 64.
        wchar_t id[64] = {};
        StringFromGUID2(CLSID_QTZUshrpMsk, id, 64);
        // Set before the key is created, so the destructor knows what to remove even if the
        // constructor returns early.
        key_ = std::wstring(L"CLSID\\") + id;
        HKEY server = nullptr;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, (key_ + L"\\InprocServer32").c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &server, nullptr) != ERROR_SUCCESS) {
            return;
        }
        const std::wstring path = (ProgramFolder() / "QTZUsMsk.dll").wstring();
        const std::wstring model = L"Both";
        // The unnamed default value of InprocServer32 is where COM looks for the path of the DLL.
        // The sizes are in bytes and include the terminating null, hence the + 1.
        RegSetValueExW(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
        RegSetValueExW(server, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                       static_cast<DWORD>((model.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(server);
    }
    ~ClassRegistration() { RegDeleteTreeW(HKEY_CLASSES_ROOT, key_.c_str()); }
    // A copy would delete the key when it is destroyed, while the original still relies on it.
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;

private:
    std::wstring key_;
};

class HostList : public HostTest, public testing::WithParamInterface<ListCase> {};

TEST_P(HostList, SaysWhereTheFilterComesFrom) {
    // Filled only for the registered case. It lives until the end of the test body, so both runs
    // of the host below find the class key.
    std::optional<ClassRegistration> registration;
    if (GetParam().registered) registration.emplace();
    const RunResult list = RunHost({L"--list"}, scratch_);
    ASSERT_EQ(list.exitCode, 0u) << list.err;
    EXPECT_NE(list.out.find(GetParam().says), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("QTZUsMsk.dll"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("stored settings: radius"), std::string::npos) << list.out;

    // A run takes the filter from the same place.
    const RunResult run = RunHost({L"--radius", L"2", Media("clip.avi").wstring(), (scratch_ / "o.avi").wstring()}, scratch_);
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    // The brackets matter: "registered" alone is also part of "not registered" and would match in
    // either case.
    EXPECT_NE(run.out.find(GetParam().registered ? "(registered)" : "not registered"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Host, HostList, testing::Values(
    ListCase{"Unregistered", false, "registered: no, created from the DLL beside this program"},
    ListCase{"Registered", true, "registered: yes, created with CoCreateInstance"}),
    [](const testing::TestParamInfo<ListCase>& param) { return std::string(param.param.name); });

// Every text in "says" has to appear somewhere on standard error; the order is not checked.
struct ErrorCase {
    const char* name;
    std::vector<std::wstring> options;
    const char* input;       // a media file, or a name that does not exist
    bool outputFolderExists;
    DWORD exitCode;
    std::vector<const char*> says;
};

std::ostream& operator<<(std::ostream& out, const ErrorCase& c) { return out << c.name; }

class HostErrors : public HostTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(HostErrors, OneLineAndNoOutput) {
    const ErrorCase& c = GetParam();
    // The missing folder is never created, which makes the output impossible to write.
    const std::filesystem::path folder = c.outputFolderExists ? scratch_.Path() : scratch_ / "missing";
    const std::filesystem::path output = folder / "out.avi";
    const std::string previous = "an earlier result";
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the host starts.
    if (c.outputFolderExists) std::ofstream(output, std::ios::binary) << previous;

    std::vector<std::wstring> arguments = c.options;
    arguments.push_back(L"--overwrite");  // so that the run gets as far as its own failure
    arguments.push_back(Media(c.input).wstring());
    arguments.push_back(output.wstring());
    const RunResult run = RunHost(arguments, scratch_);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // Progress lines may come first; the error is the one line of the program's own.
    std::istringstream lines(run.err);
    std::vector<std::string> errors;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("zolt-sharpen: ", 0) == 0) errors.push_back(line);
    }
    EXPECT_EQ(errors.size(), 1u) << run.err;
    for (const char* text : c.says) {
        EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    }
    EXPECT_TRUE(run.out.empty()) << run.out;

    std::vector<std::string> left;
    // Listing a folder that does not exist would throw, so the missing folder skips the loop and
    // must yield an empty list.
    if (std::filesystem::exists(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            // RunHost keeps its stream files in the same scratch folder; they are not the host's
            // work and do not count.
            if (name.rfind("stdout-", 0) != 0 && name.rfind("stderr-", 0) != 0) left.push_back(name);
        }
    }
    if (c.outputFolderExists) {
        EXPECT_EQ(left, std::vector<std::string>{"out.avi"}) << "only the earlier OUTPUT, no temporary file";
        EXPECT_TRUE(ReadText(output) == previous) << "an existing OUTPUT stays as it was";
    } else {
        EXPECT_TRUE(left.empty());
    }
}

// Exit code 1 stands for a run that failed, 2 for a command line that was not understood. The clip
// has frames 0 to 11, so snapshot 12 is the first one past the end. A 7680x4320 frame takes
// 99,532,800 bytes at three bytes a pixel, and the advice expected depends on whether this test
// program is 32-bit or 64-bit, so the host must be built for the same.
INSTANTIATE_TEST_SUITE_P(Host, HostErrors, testing::Values(
    ErrorCase{"MissingInput", {}, "absent.avi", true, 1, {"cannot read", "absent.avi"}},
    ErrorCase{"NothingDecodes", {}, "text.avi", true, 1,
              {"text.avi cannot be decoded to RGB24 here; convert it with: ffmpeg -i ", "text.avi -c:v rawvideo -pix_fmt bgr24"}},
    ErrorCase{"NoVideo", {}, "audio.avi", true, 1, {"audio.avi has no video stream"}},
    ErrorCase{"OutputNotWritable", {}, "clip.avi", false, 1, {"cannot write", "missing"}},
    ErrorCase{"CutShort", {}, "truncated.avi", true, 1, {"truncated.avi ends after 0 of its"}},
    ErrorCase{"FrameTooLarge", {}, "8k.avi", true, 1,
              {sizeof(void*) == 4 ? "not enough memory for the graph's buffers of a 7680x4320 frame: use the 64-bit "
                                    "zolt-sharpen, or a smaller frame"
                                  : "not enough memory for the graph's buffers of a 7680x4320 frame: use a smaller frame"}},
    ErrorCase{"SnapshotPastTheEnd", {L"--snapshot", L"12"}, "clip.avi", true, 1, {"has 12 frames"}},
    ErrorCase{"UnknownOption", {L"--sharper"}, "clip.avi", true, 2, {"unknown option --sharper"}},
    ErrorCase{"NotANumber", {L"--radius", L"five"}, "clip.avi", true, 2, {"not a whole number for --radius"}}),
    [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

// Sorted, since the order of a directory listing is not defined and callers compare with a fixed
// list.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("stdout-", 0) != 0 && name.rfind("stderr-", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What may be written over: an existing OUTPUT only when asked, never a read-only one or the
// INPUT itself (by another name, too); a device directly; a killed run's leftover goes.
TEST_F(HostTest, OutputsAreReplacedOnlyWhenThatIsSafe) {
    // A copy, because the test tries to write over its own input and the shared media file must
    // not be at risk.
    const std::filesystem::path input = scratch_ / "in.avi";
    std::filesystem::copy_file(Media("clip.avi"), input);
    const std::string original = ReadText(input);
    const std::filesystem::path output = scratch_ / "out.avi";
    const std::string previous = "an earlier result";
    std::ofstream(output, std::ios::binary) << previous;

    RunResult run = RunHost({L"--quiet", input.wstring(), output.wstring()}, scratch_);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_NE(run.err.find("out.avi exists; give --overwrite (-y) to replace it"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(output), previous);

    // The snapshots are checked before anything is written, too.
    std::ofstream(scratch_ / "fresh.avi.after.png", std::ios::binary) << previous;
    // Neither fresh.avi nor its "before" picture exists, only the "after" one. That alone has to
    // stop the run, and before the video is begun.
    run = RunHost({L"--quiet", L"--snapshot", L"1", input.wstring(), (scratch_ / "fresh.avi").wstring()}, scratch_);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_NE(run.err.find("fresh.avi.after.png exists"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "fresh.avi"));
    // Removed so that the exact folder listings further down hold only the input and the output.
    std::filesystem::remove(scratch_ / "fresh.avi.after.png");

    SetFileAttributesW(output.c_str(), FILE_ATTRIBUTE_READONLY);
    run = RunHost({L"--quiet", L"-y", input.wstring(), output.wstring()}, scratch_);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_NE(run.err.find("it is read-only"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(output), previous);
    // Without this the replacement further down would be refused as well.
    SetFileAttributesW(output.c_str(), FILE_ATTRIBUTE_NORMAL);

    // Windows file names ignore case, so IN.AVI is the same file as in.avi and must be recognised
    // in spite of the different spelling. -y is given, so it is not the missing permission that
    // stops the run.
    for (const std::filesystem::path& same : {input, scratch_ / "IN.AVI"}) {
        run = RunHost({L"--quiet", L"-y", input.wstring(), same.wstring()}, scratch_);
        EXPECT_EQ(run.exitCode, 1u) << same;
        EXPECT_NE(run.err.find("is the input file"), std::string::npos) << run.err;
        EXPECT_TRUE(ReadText(input) == original) << "the input is untouched";
    }

    // No process has this number (none is odd), so its temporary file is a leftover.
    std::ofstream(scratch_ / "out.avi.zolt-99999999.tmp", std::ios::binary) << previous;
    run = RunHost({L"--quiet", L"--overwrite", input.wstring(), output.wstring()}, scratch_);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(DecodeFrames(output).size(), static_cast<std::size_t>(kFrames));
    // Shows both that the leftover is gone and that the run left no temporary file of its own.
    EXPECT_EQ(FilesIn(scratch_.Path()), (std::vector<std::string>{"in.avi", "out.avi"}));

    // NUL needs no -y and leaves no file in the folder, unlike an ordinary output name.
    run = RunHost({L"--quiet", input.wstring(), L"NUL"}, scratch_);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(FilesIn(scratch_.Path()), (std::vector<std::string>{"in.avi", "out.avi"})) << "NUL is written directly";
}

TEST_F(HostTest, VersionComesFromTheVersionResource) {
    const RunResult run = RunHost({L"--version"}, scratch_);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    // The size of a pointer in this test program, 8 * 8 = 64 or 4 * 8 = 32, stands for that of the
    // host, so both have to be built for the same architecture.
    const std::string bits = std::to_string(sizeof(void*) * 8);
    EXPECT_EQ(run.out, std::string("zolt-sharpen ") + QTZ_VERSION + " (" + bits + "-bit)\r\n");
}

}  // namespace
