// zolt-sharpen under Wine, as a user runs it: a child process on generated AVI files, its output
// read back through our own graph (File Source, AVI Splitter, Sample Grabber) and compared with the
// independent computation of the unsharp mask.
#include "GraphTesting.h"
#include "IndependentUnsharpMask.h"
#include "RegistryTesting.h"
#include "TestPaths.h"

#include <wincodec.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>

using namespace TestSupport;

namespace {

constexpr int kWidth = 37;
constexpr int kHeight = 21;
constexpr long kFrames = 12;

std::filesystem::path Media(const char* name) {
    return std::filesystem::path(HOST_MEDIA) / name;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

// Runs the host beside this test program with `arguments`, its output streams caught in files.
RunResult RunHost(const std::vector<std::wstring>& arguments, const ScratchFolder& scratch) {
    std::wstring command = L"\"" + (ProgramFolder() / HOST_PROGRAM).wstring() + L"\"";
    for (const std::wstring& argument : arguments) command += L" \"" + argument + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::filesystem::path outPath = scratch / "stdout.txt";
    const std::filesystem::path errPath = scratch / "stderr.txt";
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
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
}

// Every video frame of an AVI file as the AVI Splitter delivers it (rows bottom-up).
std::vector<std::vector<uint8_t>> DecodeFrames(const std::filesystem::path& path) {
    std::vector<std::vector<uint8_t>> frames;
    Graph graph;
    ComPtr<IBaseFilter> source;
    ComPtr<IBaseFilter> splitter;
    CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.PutVoid());
    CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.PutVoid());
    if (!source || !splitter) return frames;
    graph.Add(source.Get(), L"Source");
    graph.Add(splitter.Get(), L"Splitter");
    if (FAILED(source.As<IFileSourceFilter>()->Load(path.c_str(), nullptr))) return frames;
    if (FAILED(graph.Connect(source.Get(), L"Out", splitter.Get(), L"In"))) return frames;
    ComPtr<GrabberCallback> callback = GrabberCallback::Create();
    if (!graph.AddGrabberChain(callback.Get(), splitter.Get())) return frames;
    if (FAILED(graph.RunUnclocked()) || !graph.WaitForEvent(EC_COMPLETE, 30000)) return frames;
    graph.Stop();
    for (const ReceivedSample& sample : callback->Samples()) frames.push_back(sample.bytes);
    return frames;
}

testing::AssertionResult SamePixels(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    const std::size_t stride = PaddedStride(kWidth);
    if (expected.size() < stride * kHeight || actual.size() < stride * kHeight) {
        return testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size();
    }
    for (std::size_t y = 0; y < kHeight; ++y) {
        if (!std::equal(expected.begin() + static_cast<std::ptrdiff_t>(y * stride),
                        expected.begin() + static_cast<std::ptrdiff_t>(y * stride + 3 * kWidth),
                        actual.begin() + static_cast<std::ptrdiff_t>(y * stride))) {
            return testing::AssertionFailure() << "row " << y << " differs";
        }
    }
    return testing::AssertionSuccess();
}

// A PNG's pixels as bottom-up rows padded like a DIB, to compare with frames of the splitter.
std::vector<uint8_t> ReadPng(const std::filesystem::path& path) {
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
    if (width != kWidth || height != kHeight || format != GUID_WICPixelFormat24bppBGR) return frame;
    const std::size_t stride = PaddedStride(kWidth);
    std::vector<uint8_t> topDown(stride * kHeight);
    if (FAILED(picture->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(topDown.size()),
                                   topDown.data()))) {
        return frame;
    }
    frame.resize(topDown.size());
    for (std::size_t y = 0; y < kHeight; ++y) {
        std::copy_n(&topDown[y * stride], stride, &frame[(kHeight - 1 - y) * stride]);
    }
    return frame;
}

struct StoredSettings {
    long radius = 1;
    long amount = 250;
    long threshold = 0;
    bool enabled = true;
};

// The settings every host test starts from, stored where the host's filter loads them: the real
// machine key of the prefix (this test program's own HKEY_LOCAL_MACHINE is a private one). A run
// without options sharpens with these; a run with options stores its own when its filter goes.
const StoredSettings kStored{6, 140, 2, true};

void StoreSettings(const StoredSettings& settings) {
    const wchar_t* key = L"Zoltware\\DShow\\Filters\\UnsharpMask";
    const auto dword = [](long value) {
        const auto v = static_cast<DWORD>(value);
        return std::vector<unsigned char>{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    };
    const auto flag = [](bool value) {
        return value ? std::vector<unsigned char>{0xFF, 0xFF} : std::vector<unsigned char>{0, 0};
    };
    HKEY machine = RealMachineSoftware();
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(WriteRegistryValue(machine, key, L"Unsharp Mask", REG_DWORD, dword(settings.amount)), ERROR_SUCCESS);
    ASSERT_EQ(WriteRegistryValue(machine, key, L"Radius", REG_DWORD, dword(settings.radius)), ERROR_SUCCESS);
    ASSERT_EQ(WriteRegistryValue(machine, key, L"Threshold", REG_DWORD, dword(settings.threshold)), ERROR_SUCCESS);
    ASSERT_EQ(WriteRegistryValue(machine, key, L"Enable Unsharp Mask", REG_DWORD, flag(settings.enabled)), ERROR_SUCCESS);
    ASSERT_EQ(WriteRegistryValue(machine, key, L"Enable Auto Radius", REG_DWORD, flag(false)), ERROR_SUCCESS);
    ASSERT_EQ(WriteRegistryValue(machine, key, L"Enable Auto Threshold", REG_DWORD, flag(false)), ERROR_SUCCESS);
}

class HostTest : public DllTest {
protected:
    void SetUp() override { StoreSettings(kStored); }
    // The prefix is also where ./run.sh runs the host: leave no settings of ours behind.
    void TearDown() override {
        RegDeleteTreeW(RealMachineSoftware(), L"Zoltware\\DShow\\Filters\\UnsharpMask");
        DllTest::TearDown();
    }
    ScratchFolder scratch_{"host"};
};

struct SettingsCase {
    const char* name;
    std::vector<std::wstring> options;
    std::optional<StoredSettings> expected;  // none: the stored settings
    const char* notice;                      // expected on standard error, or null
};

std::ostream& operator<<(std::ostream& out, const SettingsCase& c) { return out << c.name; }

class HostSettings : public HostTest, public testing::WithParamInterface<SettingsCase> {};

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
        EXPECT_NE(run.err.find(c.notice), std::string::npos) << run.err;
    }

    const std::vector<std::vector<uint8_t>> input = DecodeFrames(Media("clip.avi"));
    const std::vector<std::vector<uint8_t>> output = DecodeFrames(scratch_ / "sharp.avi");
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

INSTANTIATE_TEST_SUITE_P(Host, HostSettings, testing::Values(
    SettingsCase{"Chosen", {L"--radius", L"7", L"--amount", L"320", L"--threshold", L"3"}, StoredSettings{7, 320, 3, true}, nullptr},
    SettingsCase{"Stored", {}, std::nullopt, nullptr},
    SettingsCase{"Clamped", {L"--radius", L"0", L"--amount", L"900", L"--threshold", L"-4"}, StoredSettings{1, 500, 0, true},
                 "amount 900 is out of range 0 to 500; the filter uses 500"},
    SettingsCase{"Disabled", {L"--disable", L"--radius", L"9"}, StoredSettings{9, 140, 2, false}, nullptr}),
    [](const testing::TestParamInfo<SettingsCase>& param) { return std::string(param.param.name); });

TEST_F(HostTest, SnapshotShowsTheFrameBeforeAndAfter) {
    const std::filesystem::path output = scratch_ / "sharp.avi";
    const RunResult run = RunHost({L"--radius", L"4", L"--snapshot", L"5", Media("clip.avi").wstring(), output.wstring()},
                                  scratch_);
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    const std::vector<std::vector<uint8_t>> input = DecodeFrames(Media("clip.avi"));
    ASSERT_EQ(input.size(), static_cast<std::size_t>(kFrames));
    const std::vector<uint8_t> before = ReadPng(output.wstring() + L".before.png");
    const std::vector<uint8_t> after = ReadPng(output.wstring() + L".after.png");
    EXPECT_TRUE(SamePixels(input[5], before));
    EXPECT_TRUE(SamePixels(IndependentSharpen(input[5], kWidth, kHeight, PaddedStride(kWidth), 4, kStored.amount, kStored.threshold), after));
    EXPECT_FALSE(SamePixels(input[6], before)) << "the frames of the clip differ, so the frame number counts";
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
        wchar_t id[64] = {};
        StringFromGUID2(CLSID_QTZUshrpMsk, id, 64);
        key_ = std::wstring(L"CLSID\\") + id;
        HKEY server = nullptr;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, (key_ + L"\\InprocServer32").c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &server, nullptr) != ERROR_SUCCESS) {
            return;
        }
        const std::wstring path = (ProgramFolder() / "QTZUsMsk.dll").wstring();
        const std::wstring model = L"Both";
        RegSetValueExW(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
        RegSetValueExW(server, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                       static_cast<DWORD>((model.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(server);
    }
    ~ClassRegistration() { RegDeleteTreeW(HKEY_CLASSES_ROOT, key_.c_str()); }
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;

private:
    std::wstring key_;
};

class HostList : public HostTest, public testing::WithParamInterface<ListCase> {};

TEST_P(HostList, SaysWhereTheFilterComesFrom) {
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
    EXPECT_NE(run.out.find(GetParam().registered ? "(registered)" : "not registered"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Host, HostList, testing::Values(
    ListCase{"Unregistered", false, "registered: no, created from the DLL beside this program"},
    ListCase{"Registered", true, "registered: yes, created with CoCreateInstance"}),
    [](const testing::TestParamInfo<ListCase>& param) { return std::string(param.param.name); });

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
    const std::filesystem::path folder = c.outputFolderExists ? scratch_.Path() : scratch_ / "missing";
    const std::filesystem::path output = folder / "out.avi";
    const std::string previous = "an earlier result";
    if (c.outputFolderExists) std::ofstream(output, std::ios::binary) << previous;

    std::vector<std::wstring> arguments = c.options;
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
    if (std::filesystem::exists(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name != "stdout.txt" && name != "stderr.txt") left.push_back(name);
        }
    }
    if (c.outputFolderExists) {
        EXPECT_EQ(left, std::vector<std::string>{"out.avi"}) << "only the earlier OUTPUT, no temporary file";
        EXPECT_TRUE(ReadText(output) == previous) << "an existing OUTPUT stays as it was";
    } else {
        EXPECT_TRUE(left.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Host, HostErrors, testing::Values(
    ErrorCase{"MissingInput", {}, "absent.avi", true, 1, {"cannot read", "absent.avi"}},
    ErrorCase{"NotAnAvi", {}, "text.avi", false, 1, {"text.avi is not an AVI file"}},
    ErrorCase{"NoVideo", {}, "audio.avi", true, 1, {"audio.avi has no video stream"}},
    ErrorCase{"Compressed", {}, "mjpeg.avi", false, 1,
              {"holds 'MJPG' video, not uncompressed 24-bit RGB", "ffmpeg -i ", "-c:v rawvideo -pix_fmt bgr24"}},
    ErrorCase{"OtherRgb", {}, "rgb32.avi", true, 1, {"uncompressed 32-bit RGB video", "-pix_fmt bgr24"}},
    ErrorCase{"OutputNotWritable", {}, "clip.avi", false, 1, {"cannot write", "missing"}},
    ErrorCase{"CutShort", {}, "truncated.avi", true, 1, {"truncated.avi ends after 0 of its"}},
    ErrorCase{"SnapshotPastTheEnd", {L"--snapshot", L"12"}, "clip.avi", true, 1, {"has 12 frames"}},
    ErrorCase{"UnknownOption", {L"--sharper"}, "clip.avi", true, 2, {"unknown option --sharper"}},
    ErrorCase{"NotANumber", {L"--radius", L"five"}, "clip.avi", true, 2, {"not a whole number for --radius"}}),
    [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

}  // namespace
