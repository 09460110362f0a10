// The settings' machine-wide copy: loaded by every new filter, saved by every filter that goes.
// HKEY_LOCAL_MACHINE is this program's private key, empty at the start of every test.
#include "ComTesting.h"
#include "ControlSettings.h"
#include "RegistryTesting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using TestSupport::Dll;
using TestSupport::ReadRegistryValue;
using TestSupport::WriteRegistryValue;

namespace {

// Checks that settings pass from one filter to the next through raw registry values, from both
// ends: some tests store bytes and read what a new filter reports, others release a filter and
// inspect the bytes it left. Order matters throughout: values must be stored before NewFilter is
// called, and a filter's last pointer must be cleared before its saved values are read. The
// fixtures build on RegistrySettings, whose SetUp guards the real machine key.
const wchar_t* const kKey = L"SOFTWARE\\Zoltware\\DShow\\Filters\\UnsharpMask";

// Copies the value in memory order, which is little-endian on Windows: 900 (0x384) becomes 84 03
// 00 00.
std::vector<unsigned char> Bytes32(int32_t value) {
    std::vector<unsigned char> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

using Settings = TestSupport::ControlSettings;
// Initializer order is amount, radius, threshold, enabled, automatic radius, automatic threshold.
// The defaults are 250, 1, 0 and three times VARIANT_TRUE.
constexpr Settings kDefaults = TestSupport::kDefaultSettings;

void ExpectSettings(const Settings& expected, const Settings& actual) { EXPECT_EQ(expected, actual); }

// The pointer from CreateFilter is a temporary, so the returned interface is what keeps the filter
// alive: clearing it destroys the filter and triggers the save. Tests that use the result assert
// it first.
ComPtr<IQTZUshrpMsk> NewFilter() { return Dll().CreateFilter().As<IQTZUshrpMsk>(); }

class RegistrySettings : public TestSupport::DllTest {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing is written unless
    // the key is private.
    void SetUp() override { ASSERT_TRUE(TestSupport::MachineKeyIsPrivate()); }
};

TEST_F(RegistrySettings, WithoutAKeyANewFilterHasTheDefaults) {
    ASSERT_FALSE(TestSupport::RegistryKeyExists(HKEY_LOCAL_MACHINE, kKey));
    ComPtr<IQTZUshrpMsk> control = NewFilter();
    ASSERT_TRUE(control);
    ExpectSettings(kDefaults, TestSupport::ReadSettings(control.Get()));
}

TEST_F(RegistrySettings, ADestroyedFilterLeavesSixValuesOfExactTypesAndSizes) {
    // Clears a temporary, so the filter is created and destroyed within this one statement.
    NewFilter() = nullptr;
    struct Expected {
        const wchar_t* name;
        std::vector<unsigned char> bytes;
    };
    // 0xFA is 250. The switches are VARIANT_BOOL, so VARIANT_TRUE (-1) is stored as two bytes FF
    // FF, although their type is REG_DWORD too.
    const Expected values[] = {
        {L"Unsharp Mask", {0xFA, 0, 0, 0}},     {L"Radius", {1, 0, 0, 0}},
        {L"Threshold", {0, 0, 0, 0}},            {L"Enable Unsharp Mask", {0xFF, 0xFF}},
        {L"Enable Auto Radius", {0xFF, 0xFF}},   {L"Enable Auto Threshold", {0xFF, 0xFF}},
    };
    for (const Expected& expected : values) {
        const TestSupport::RegistryValue value = ReadRegistryValue(HKEY_LOCAL_MACHINE, kKey, expected.name);
        ASSERT_TRUE(value.present) << expected.name;
        EXPECT_EQ(value.type, static_cast<DWORD>(REG_DWORD)) << expected.name;
        EXPECT_EQ(value.bytes, expected.bytes) << expected.name;
    }
}

TEST_F(RegistrySettings, ChangedSettingsReachTheNextFilterAndTheLastDestroyedWins) {
    ComPtr<IQTZUshrpMsk> first = NewFilter();
    ComPtr<IQTZUshrpMsk> second = NewFilter();
    ASSERT_TRUE(first && second);
    first->put_Radius(5);
    second->put_Radius(9);
    second->put_UnsharpMask(77);
    second->put_Threshold(12);
    second->put_Enabled(0);
    second->put_UseDefaultRadius(1);
    second->put_UseDefaultThreshold(0);
    // The release order decides the result: the first filter saves radius 5, then the second
    // overwrites it with 9 and its other settings.
    first = nullptr;
    second = nullptr;
    ComPtr<IQTZUshrpMsk> next = NewFilter();
    // The automatic radius reads back as the 1 that was put, not normalized to VARIANT_TRUE.
    ExpectSettings({77, 9, 12, 0, 1, 0}, TestSupport::ReadSettings(next.Get()));
}

// A stored value: its name, type and bytes.
struct Stored {
    const wchar_t* name;
    DWORD type;
    std::vector<unsigned char> bytes;
};
struct LoadCase {
    const char* what;
    std::vector<Stored> stored;
    Settings expected;
};

class RegistryLoad : public RegistrySettings, public testing::WithParamInterface<LoadCase> {};

TEST_P(RegistryLoad, GivesTheStoredValuesClampedAndDefaultsForTheRest) {
    for (const Stored& value : GetParam().stored) {
        ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kKey, value.name, value.type, value.bytes), ERROR_SUCCESS);
    }
    ComPtr<IQTZUshrpMsk> control = NewFilter();
    ASSERT_TRUE(control);
    ExpectSettings(GetParam().expected, TestSupport::ReadSettings(control.Get()));
}

// The cases pin the ranges: amount 0 to 500, radius 1 to 100, threshold 0 to 255. Values are
// compared as signed, so amount -1 becomes 0, not 500. Threshold -1 and radius -7 clamp to 0 and
// 1, which happen to be the defaults. In the short boolean, one zero byte replaces the low half of
// 0xFFFF and leaves 0xFF00.
const LoadCase kLoadCases[] = {
    {"an empty key", {}, kDefaults},
    {"radius 0 and amount 900 are clamped",
     {{L"Radius", REG_DWORD, Bytes32(0)}, {L"Unsharp Mask", REG_DWORD, Bytes32(900)}},
     {500, 1, 0, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE}},
    {"radius 101, threshold 256 and amount -1 are clamped",
     {{L"Radius", REG_DWORD, Bytes32(101)}, {L"Threshold", REG_DWORD, Bytes32(256)},
      {L"Unsharp Mask", REG_DWORD, Bytes32(-1)}},
     {0, 100, 255, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE}},
    {"threshold -1 and radius -7 are clamped",
     {{L"Threshold", REG_DWORD, Bytes32(-1)}, {L"Radius", REG_DWORD, Bytes32(-7)}}, kDefaults},
    {"every value in range",
     {{L"Unsharp Mask", REG_DWORD, Bytes32(400)}, {L"Radius", REG_DWORD, Bytes32(30)},
      {L"Threshold", REG_DWORD, Bytes32(20)}, {L"Enable Unsharp Mask", REG_DWORD, {0, 0}},
      {L"Enable Auto Radius", REG_DWORD, {1, 0}}, {L"Enable Auto Threshold", REG_DWORD, {0, 0}}},
     {400, 30, 20, 0, 1, 0}},
    {"booleans of four bytes do not fit and keep their defaults",
     {{L"Enable Unsharp Mask", REG_DWORD, Bytes32(0)}, {L"Enable Auto Radius", REG_DWORD, Bytes32(0)}},
     kDefaults},
    {"an integer of eight bytes does not fit",
     {{L"Radius", REG_BINARY, {9, 0, 0, 0, 0, 0, 0, 0}}}, kDefaults},
    {"fewer bytes replace only the low-order ones",
     {{L"Unsharp Mask", REG_BINARY, {0x2C}}, {L"Enable Auto Threshold", REG_BINARY, {0}}},
     // 250 is 0x000000FA: the low byte becomes 0x2C, 44.
     {44, 1, 0, VARIANT_TRUE, VARIANT_TRUE, static_cast<VARIANT_BOOL>(0xFF00)}},
    {"the type is not examined", {{L"Radius", REG_BINARY, Bytes32(12)}},
     {250, 12, 0, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE}},
};
INSTANTIATE_TEST_SUITE_P(Cases, RegistryLoad, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<LoadCase>& param) {
                             // GoogleTest does not accept spaces or punctuation in test names, so
                             // the index is used: inserting a case renumbers those after it.
                             return "Case" + std::to_string(param.index);
                         });

// A key that this account may read but not write, as for a user without administrator rights.
class ReadOnlyKey : public RegistrySettings {
protected:
    // Full access must come back before the base class cleans up, or the read-only rights would
    // outlast the test.
    void TearDown() override {
        SetSecurity(L"D:P(A;OICI;KA;;;WD)");
        RegistrySettings::TearDown();
    }
    // A failed ASSERT leaves only this helper, not its caller.
    static void SetSecurity(const wchar_t* sddl) {
        ASSERT_EQ(TestSupport::SetRegistryKeySecurity(HKEY_LOCAL_MACHINE, kKey, sddl), ERROR_SUCCESS);
    }
    static void MakeReadOnly() {
        // Everyone gets read access only; the P flag shuts out inherited entries that could still
        // grant writing.
        SetSecurity(L"D:P(A;OICI;KR;;;WD)");
        HKEY key = nullptr;
        // Asks for full access to prove the refusal: if it were granted, the tests below would say
        // nothing about a failed save.
        ASSERT_NE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS)
            << "the key must refuse writing";
        if (key != nullptr) RegCloseKey(key);
    }
};

TEST_F(ReadOnlyKey, AnEmptyKeyGivesDefaultsAndNothingIsWritten) {
    HKEY key = nullptr;
    // The key must exist before its security can be set, yet hold no values.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    MakeReadOnly();
    ComPtr<IQTZUshrpMsk> control = NewFilter();
    ASSERT_TRUE(control);
    ExpectSettings(kDefaults, TestSupport::ReadSettings(control.Get()));
    // The setter still succeeds, since it changes the live filter; the refused write comes only at
    // the release below.
    EXPECT_HR(S_OK, control->put_Radius(40));
    control = nullptr;
    for (const wchar_t* name : {L"Unsharp Mask", L"Radius", L"Threshold", L"Enable Unsharp Mask",
                                L"Enable Auto Radius", L"Enable Auto Threshold"}) {
        EXPECT_FALSE(ReadRegistryValue(HKEY_LOCAL_MACHINE, kKey, name).present) << "written: " << name;
    }
}

TEST_F(ReadOnlyKey, StoredValuesAreReadAndKeptForTheNextFilter) {
    // Has to precede MakeReadOnly, which would refuse this write as well.
    ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kKey, L"Radius", REG_DWORD, Bytes32(7)), ERROR_SUCCESS);
    MakeReadOnly();
    ComPtr<IQTZUshrpMsk> control = NewFilter();
    ASSERT_TRUE(control);
    LONG radius = 0;
    control->get_Radius(&radius);
    EXPECT_EQ(radius, 7);
    control->put_Radius(50);
    control = nullptr;
    // The 50 is lost with its filter and the stored 7 stays.
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kKey, L"Radius").bytes, Bytes32(7));
    EXPECT_FALSE(ReadRegistryValue(HKEY_LOCAL_MACHINE, kKey, L"Unsharp Mask").present);
}

}  // namespace
