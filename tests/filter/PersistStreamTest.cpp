// The settings in a saved graph: IPersistStream through a real OLE stream.
#include "ComTesting.h"
#include "ControlSettings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

using TestSupport::Dll;

namespace {

using Bytes = std::vector<unsigned char>;

// Lays the text out as UTF-16 code units, low byte first and without a terminator: "12 " becomes
// 31 00 32 00 20 00. A terminating character must be part of the argument.
Bytes Text(const std::wstring& text) {
    Bytes bytes;
    for (wchar_t unit : text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

// Builds the 18 bytes that follow the version text: three 32-bit integers, then three 16-bit
// flags, low byte first. 250 gives FA 00 00 00 and a flag of -1 gives FF FF. The conversion to
// unsigned keeps the shifts well defined for negative values such as -7.
Bytes Record(int32_t amount, int32_t radius, int32_t threshold, int16_t enabled, int16_t autoRadius,
             int16_t autoThreshold) {
    Bytes bytes;
    for (int32_t value : {amount, radius, threshold}) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i)));
    }
    for (int16_t value : {enabled, autoRadius, autoThreshold}) {
        bytes.push_back(static_cast<unsigned char>(value & 0xFF));
        bytes.push_back(static_cast<unsigned char>((static_cast<uint16_t>(value) >> 8) & 0xFF));
    }
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writing leaves the position at the end, so it is moved back to the start; otherwise a Load would
// find nothing to read. If the stream cannot be created, the result is null, which the caller has
// to check. TRUE makes the stream free its memory on the last release.
ComPtr<IStream> StreamOf(const Bytes& bytes) {
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()))) return stream;
    ULONG written = 0;
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Reads from the start wherever the stream stood, and leaves it at the end, so a test interested
// in the position must ask for it first. The final resize drops whatever Read did not deliver.
Bytes Contents(IStream* stream) {
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    Bytes bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    bytes.resize(read);
    return bytes;
}

// A seek of zero bytes from the current place moves nothing and reports where the stream stands.
ULONGLONG Position(IStream* stream) {
    LARGE_INTEGER none{};
    ULARGE_INTEGER position{};
    stream->Seek(none, STREAM_SEEK_CUR, &position);
    return position.QuadPart;
}

using Settings = TestSupport::ControlSettings;

// Eleven digits and a space: 12 code units, 24 bytes. Together with the 18 bytes of Record this
// gives the 42 used throughout.
const Bytes kVersionZero = Text(L"00000000000 ");

class PersistStreamTest : public TestSupport::DllTest {
protected:
    void SetUp() override {
        filter_ = Dll().CreateFilter();
        ASSERT_TRUE(filter_);
        persist_ = filter_.As<IPersistStream>();
        control_ = filter_.As<IQTZUshrpMsk>();
        ASSERT_TRUE(persist_ && control_);
    }
    void TearDown() override {
        // All three pointers are released before the base class tears down, so that this fixture
        // holds no reference to the filter by then.
        persist_ = nullptr;
        control_ = nullptr;
        filter_ = nullptr;
        DllTest::TearDown();
    }
    ComPtr<IBaseFilter> filter_;
    ComPtr<IPersistStream> persist_;
    ComPtr<IQTZUshrpMsk> control_;
};

TEST_F(PersistStreamTest, DefaultsAreSavedAsExactlyTheseFortyTwoBytes) {
    ComPtr<IStream> stream = StreamOf({});
    ASSERT_TRUE(stream);
    ASSERT_HR(S_OK, persist_->Save(stream.Get(), TRUE));
    // The bytes are spelled out instead of coming from Record, so a mistake in that helper cannot
    // hide one in Save. They hold 250, 1, 0 and three flags of -1.
    const Bytes expected = Text(L"00000000000 ") + Bytes{0xFA, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(expected.size(), 42u);
    EXPECT_EQ(Contents(stream.Get()), expected);

    ULARGE_INTEGER size{};
    EXPECT_HR(S_OK, persist_->GetSizeMax(&size));
    EXPECT_EQ(size.QuadPart, 42u);
    EXPECT_HR(E_POINTER, persist_->GetSizeMax(nullptr));
}

TEST_F(PersistStreamTest, RadiusFlagComesBeforeThresholdFlag) {
    // The flags 0, 1 and 2 all differ, so any swap would show. The 2 also has to be saved as it
    // is, not turned into VARIANT_TRUE.
    TestSupport::WriteSettings(control_.Get(), {300, 20, 30, 0, 1, 2});
    ComPtr<IStream> stream = StreamOf({});
    ASSERT_HR(S_OK, persist_->Save(stream.Get(), TRUE));
    EXPECT_EQ(Contents(stream.Get()), kVersionZero + Record(300, 20, 30, 0, 1, 2));
}

TEST_F(PersistStreamTest, ASavedStreamLoadsIntoAnotherFilter) {
    TestSupport::WriteSettings(control_.Get(), {123, 45, 67, VARIANT_TRUE, VARIANT_TRUE, 0});
    ComPtr<IStream> stream = StreamOf({});
    ASSERT_HR(S_OK, persist_->Save(stream.Get(), TRUE));
    LARGE_INTEGER start{};
    // Save leaves the stream behind the record, and Load reads from the current position, hence
    // the seek.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);

    ComPtr<IBaseFilter> other = Dll().CreateFilter();
    ASSERT_TRUE(other);
    ASSERT_HR(S_OK, other.As<IPersistStream>()->Load(stream.Get()));
    EXPECT_EQ(TestSupport::ReadSettings(other.As<IQTZUshrpMsk>().Get()), TestSupport::ReadSettings(control_.Get()));
}

// The flag says nothing about the settings themselves. Saving with FALSE makes the filter report
// dirty, even from a clean state, and saving with TRUE makes it clean; setters and Load leave it
// alone.
TEST_F(PersistStreamTest, IsDirtyFollowsOnlyTheClearDirtyFlagOfSave) {
    EXPECT_HR(S_FALSE, persist_->IsDirty());
    control_->put_Radius(10);
    control_->put_Enabled(0);
    EXPECT_HR(S_FALSE, persist_->IsDirty()) << "changes through the control interface";
    ComPtr<IStream> stream = StreamOf({});
    ASSERT_HR(S_OK, persist_->Save(stream.Get(), FALSE));
    EXPECT_HR(S_OK, persist_->IsDirty());
    ASSERT_HR(S_OK, persist_->Save(stream.Get(), TRUE));
    EXPECT_HR(S_FALSE, persist_->IsDirty());
    stream = StreamOf(kVersionZero + Record(1, 2, 3, 0, 0, 0));
    ASSERT_HR(S_OK, persist_->Load(stream.Get()));
    EXPECT_HR(S_FALSE, persist_->IsDirty()) << "a load does not touch the flag";
}

TEST_F(PersistStreamTest, NullStreamsAndTheClassIdentifier) {
    EXPECT_HR(E_POINTER, persist_->Save(nullptr, TRUE));
    EXPECT_HR(E_POINTER, persist_->Load(nullptr));
    CLSID id{};
    EXPECT_HR(S_OK, persist_->GetClassID(&id));
    EXPECT_EQ(id, CLSID_QTZUshrpMsk);
    EXPECT_HR(E_POINTER, persist_->GetClassID(nullptr));
}

// One stream given to Load, with the answer, the settings and the stream position expected
// afterwards.
struct LoadCase {
    const char* what;
    Bytes stream;
    HRESULT answer;
    // Null: the settings stay as they were.
    const Settings* loaded;
    // Where Load leaves the stream.
    ULONGLONG position;
};

// The filter starts every case from these, so that a load of defaults would show.
constexpr Settings kBefore = {111, 22, 33, 0, 0, 0};
constexpr Settings kValid = {400, 50, 60, VARIANT_TRUE, 1, 0};
// The result of loading 900, -7 and 300: the amount is cut to 500, the radius raised to 1 and the
// threshold cut to 255.
constexpr Settings kClamped = {500, 1, 255, 0, 0, 0};
constexpr Settings kDefaults = TestSupport::kDefaultSettings;
// Must stay above kLoadCases, as must kVersionZero: globals in one source file are initialised in
// order, and the table copies the bytes of both.
const Bytes kValidRecord = Record(400, 50, 60, VARIANT_TRUE, 1, 0);

// Positions count two bytes per version character plus 18 for the record: "12 " ends at 6 + 18 =
// 24. The version's value is not checked, only its form. Reading stops at the first bad character,
// so the letter in fifth place leaves 10, and after 12 characters without a terminator, which
// leaves 24. A record cut after 10 bytes ends at 24 + 10 = 34.
const LoadCase kLoadCases[] = {
    {"valid", kVersionZero + kValidRecord, S_OK, &kValid, 42},
    {"defaults", kVersionZero + Record(250, 1, 0, -1, -1, -1), S_OK, &kDefaults, 42},
    {"version 12 with a space", Text(L"12 ") + kValidRecord, S_OK, &kValid, 24},
    {"negative version ended by a tab", Text(L"-0000000005\t") + kValidRecord, S_OK, &kValid, 42},
    {"version ended by a zero", Text(std::wstring(L"7", 1) + L'\0') + kValidRecord, S_OK, &kValid, 22},
    {"eleven digits and a terminator", Text(std::wstring(11, L'9') + L"\r") + kValidRecord, S_OK, &kValid, 42},
    {"twelve digits, longer than any saved version", Text(std::wstring(12, L'9') + L" ") + kValidRecord,
     VFW_E_INVALID_FILE_FORMAT, nullptr, 24},
    {"digits that never end", Text(std::wstring(4000, L'9')), VFW_E_INVALID_FILE_FORMAT, nullptr, 24},
    {"a letter among the digits", Text(L"0000a000000 ") + kValidRecord, VFW_E_INVALID_FILE_FORMAT, nullptr, 10},
    {"cut off inside the version text", Text(L"000000"), VFW_E_INVALID_FILE_FORMAT, nullptr, 12},
    {"cut off inside a code unit of the version", Text(L"00") + Bytes{0x30}, VFW_E_INVALID_FILE_FORMAT, nullptr, 5},
    {"an empty stream", {}, VFW_E_INVALID_FILE_FORMAT, nullptr, 0},
    {"a record cut off after 10 bytes", kVersionZero + Bytes(kValidRecord.begin(), kValidRecord.begin() + 10),
     VFW_E_INVALID_FILE_FORMAT, nullptr, 34},
    {"threshold 300 and other integers out of range", kVersionZero + Record(900, -7, 300, 0, 0, 0), S_OK, &kClamped,
     42},
    {"bytes after the record are left", kVersionZero + kValidRecord + Bytes{1, 2, 3}, S_OK, &kValid, 42},
};

class PersistStreamLoad : public PersistStreamTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(PersistStreamLoad, LoadsClampsOrLeavesTheSettings) {
    const LoadCase& c = GetParam();
    TestSupport::WriteSettings(control_.Get(), kBefore);
    ComPtr<IStream> stream = StreamOf(c.stream);
    ASSERT_TRUE(stream);
    EXPECT_HR(c.answer, persist_->Load(stream.Get()));
    // A failed load must change nothing at all. The record cut after 10 bytes still holds a
    // complete amount and radius, so applying values while reading would show here.
    EXPECT_EQ(TestSupport::ReadSettings(control_.Get()), c.loaded != nullptr ? *c.loaded : kBefore);
    EXPECT_EQ(Position(stream.Get()), c.position) << "read no more than its own bytes";
    EXPECT_HR(S_FALSE, persist_->IsDirty());
}

// Test names may not contain spaces or commas, so only letters and digits of the description are
// kept. Two descriptions that differ in nothing else would clash. The cast is needed because
// isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Cases, PersistStreamLoad, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<LoadCase>& param) {
                             std::string name;
                             for (const char* p = param.param.what; *p != '\0'; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             return name;
                         });

}  // namespace
