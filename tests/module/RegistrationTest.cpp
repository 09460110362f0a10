// Self-registration through the system's own regsvr32, read back through the registry, the system
// device enumerator and CoCreateInstance. The registration is the prefix's, shared with every other
// program there, so ctest runs these tests one at a time and each ends unregistered.
#include "ClassIds.h"
#include "ComTesting.h"
#include "RegistryTesting.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

using TestSupport::Dll;
using TestSupport::ReadRegistryValue;
using TestSupport::RealMachineSoftware;

namespace {

const wchar_t* const kSettingsKey = L"Zoltware\\DShow\\Filters\\UnsharpMask";  // under SOFTWARE

std::wstring GuidText(const GUID& guid) {
    // A GUID in braces takes 38 characters (32 hex digits, 4 hyphens, 2 braces), and the
    // terminating null makes 39.
    wchar_t text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

std::wstring DllPath() {
    // Large enough for the longest extended-length path, so the name is not cut short. The
    // returned length leaves out the terminating null, and on failure it is 0, which gives an
    // empty string.
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(Dll().Handle(), path.data(), static_cast<DWORD>(path.size()));
    return std::wstring(path.data(), length);
}

// regsvr32 as an administrator runs it, silently; its exit code.
DWORD RunRegsvr32(const std::wstring& arguments) {
    // The path is quoted because it may contain spaces. With L"/u" the command reads regsvr32.exe
    // /s /u "path"; without /s a message box would hold up the unattended wait below.
    std::wstring command = L"regsvr32.exe /s " + arguments + L" \"" + DllPath() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line, so it gets the string's own mutable buffer.
    // With no application name given, the system searches for the first word of the command.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "regsvr32 did not start: " << GetLastError();
        // Not zero, so a caller that expects exit code 0 fails as well.
        return ~0u;
    }
    // The exit code is final only once the process has ended; asked for earlier it would be
    // STILL_ACTIVE. It also means that the registry changes are complete when this function
    // returns.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = ~0u;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

std::wstring ReadString(IPropertyBag* bag, const wchar_t* name) {
    VARIANT value;
    VariantInit(&value);
    std::wstring text;
    // A missing property or one that is not a string leaves the text empty. The string is copied
    // before VariantClear frees the BSTR.
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR) text = value.bstrVal;
    VariantClear(&value);
    return text;
}

// What the device enumerator lists for one class in one category.
struct Listing {
    bool found = false;
    std::wstring friendlyName;
    std::vector<unsigned char> filterData;
};

Listing FindInCategory(const GUID& category, const CLSID& classId) {
    Listing listing;
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.PutVoid()))) {
        ADD_FAILURE() << "no system device enumerator";
        return listing;
    }
    ComPtr<IEnumMoniker> monikers;
    // An empty category answers S_FALSE, which is a success code but gives no enumerator, so
    // SUCCEEDED would not be enough here. The class then simply counts as not found.
    if (devices->CreateClassEnumerator(category, monikers.Put(), 0) != S_OK) return listing;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) continue;
        // The comparison is exact, so the CLSID property must have the form StringFromGUID2
        // produces, with braces and upper-case digits. The loop does not stop at a match: with
        // duplicates, the friendly name of the last one is kept.
        if (ReadString(bag.Get(), L"CLSID") != GuidText(classId)) continue;
        listing.found = true;
        listing.friendlyName = ReadString(bag.Get(), L"FriendlyName");
        VARIANT data;
        VariantInit(&data);
        if (SUCCEEDED(bag->Read(L"FilterData", &data, nullptr)) && data.vt == (VT_ARRAY | VT_UI1)) {
            void* bytes = nullptr;
            SafeArrayAccessData(data.parray, &bytes);
            const auto* begin = static_cast<unsigned char*>(bytes);
            // FilterData is a one-dimensional byte array, so the first bound's element count is
            // its size in bytes. The bytes must be copied here, because VariantClear destroys the
            // array.
            listing.filterData.assign(begin, begin + data.parray->rgsabound[0].cElements);
            SafeArrayUnaccessData(data.parray);
        }
        VariantClear(&data);
    }
    return listing;
}

// Registration and the tests' own writes to the machine's settings key are undone at the end.
class Registration : public TestSupport::DllTest {
protected:
    void TearDown() override {
        // Runs after a failed assertion too, so a test that stops halfway does not leave its class
        // registered. The exit code is ignored, since the test may have unregistered already.
        RunRegsvr32(L"/u");
        // Unregistration leaves the settings behind, so the whole tree is deleted separately.
        RegDeleteTreeW(RealMachineSoftware(), L"Zoltware");
        DllTest::TearDown();
    }

    static void ExpectClassKey(const CLSID& classId, const wchar_t* name) {
        const std::wstring key = L"CLSID\\" + GuidText(classId);
        // The null value name reads the key's default value, where COM keeps the class title and,
        // under InprocServer32, the path of the server. A failed ASSERT in this helper leaves only
        // the helper; the calling test goes on.
        const TestSupport::RegistryValue title = ReadRegistryValue(HKEY_CLASSES_ROOT, key.c_str(), nullptr);
        ASSERT_TRUE(title.present) << "no class key";
        EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(title.bytes.data())), name);
        const std::wstring server = key + L"\\InprocServer32";
        const TestSupport::RegistryValue path = ReadRegistryValue(HKEY_CLASSES_ROOT, server.c_str(), nullptr);
        ASSERT_TRUE(path.present);
        // Windows paths do not distinguish case, so the registered path may differ from the loaded
        // module's in case alone.
        EXPECT_EQ(lstrcmpiW(reinterpret_cast<const wchar_t*>(path.bytes.data()), DllPath().c_str()), 0);
        const TestSupport::RegistryValue model =
            ReadRegistryValue(HKEY_CLASSES_ROOT, server.c_str(), L"ThreadingModel");
        ASSERT_TRUE(model.present);
        EXPECT_EQ(model.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(model.bytes.data())), L"Both");
    }

    // The mapper's binary record of the filter: a header of four DWORDs (version, merit, pin
    // count, reserved), then per pin six DWORDs (signature, flags, instances, media type count,
    // medium count, category offset) followed by its media types of four DWORDs each (signature,
    // reserved, offsets of the major type and subtype GUIDs) and its medium offsets.
    static void ExpectFilterData(const std::vector<unsigned char>& data) {
        auto dword = [&](size_t at) {
            DWORD value = 0;
            // A read past the end yields 0 instead of touching memory outside the record, so a
            // truncated record shows up as a failed expectation.
            if (at + 4 <= data.size()) std::memcpy(&value, &data[at], 4);
            return value;
        };
        // GUIDs are not stored inside the pin entries; those hold offsets counted from the start
        // of the record, which this resolves.
        auto guid = [&](DWORD at) {
            GUID value{};
            if (at + sizeof value <= data.size()) std::memcpy(&value, &data[at], sizeof value);
            return value;
        };
        ASSERT_GE(data.size(), 16u);
        EXPECT_EQ(dword(0), 2u) << "the mapper keeps version 2";
        // With this merit the graph builder does not pick the filter by itself; an application has
        // to add it explicitly.
        EXPECT_EQ(dword(4), static_cast<DWORD>(MERIT_DO_NOT_USE));
        ASSERT_EQ(dword(8), 2u) << "two pins";
        // The first pin follows the 16-byte header. With one media type and no mediums per pin,
        // pin 0 starts at 16 and its media type at 40; pin 1 starts at 56 and its media type at
        // 80.
        size_t at = 16;
        for (DWORD pin = 0; pin < 2; ++pin) {
            // The shift drops the lowest byte, in which the signatures may differ from pin to pin;
            // the upper three bytes must equal those of the first pin, at offset 16.
            EXPECT_EQ(dword(at) >> 8, dword(16) >> 8) << "pin signature";
            const DWORD flags = dword(at + 4);
            // The order of the pins matters: pin 0 must be the input and pin 1 the output.
            EXPECT_EQ((flags & REG_PINFLAG_B_OUTPUT) != 0, pin == 1) << "pin " << pin;
            EXPECT_EQ(flags & (REG_PINFLAG_B_ZERO | REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_MANY), 0u);
            ASSERT_EQ(dword(at + 12), 1u) << "one media type";
            // Must be read before at moves on, because the count belongs to the pin entry and not
            // to the media type.
            const DWORD mediums = dword(at + 16);
            at += 24;
            EXPECT_EQ(guid(dword(at + 8)), MEDIATYPE_Video);
            // A null subtype stands for any subtype of video.
            EXPECT_EQ(guid(dword(at + 12)), GUID_NULL);
            // Skips the single media type, 16 bytes, and one DWORD per medium. The step is right
            // only because exactly one media type was asserted above.
            at += 16 + 4 * mediums;
        }
    }
};

TEST_F(Registration, Regsvr32RegistersTheClassesTheFilterAndItsCategory) {
    // Registration happens in another process, so everything below is read back from what it left
    // in the system and not from state in this one.
    ASSERT_EQ(RunRegsvr32(L""), 0u);

    ExpectClassKey(CLSID_QTZUshrpMsk, L"ZOLT Video Unsharp Mask Filter");

    const Listing inDefault = FindInCategory(CLSID_LegacyAmFilterCategory, CLSID_QTZUshrpMsk);
    ASSERT_TRUE(inDefault.found) << "not in the default DirectShow filter category";
    EXPECT_EQ(inDefault.friendlyName, L"ZOLT Video Ushrap Mask Filter");
    ExpectFilterData(inDefault.filterData);

    const Listing inCategory = FindInCategory(CLSID_VideoProcessorCategory, CLSID_QTZUshrpMsk);
    ASSERT_TRUE(inCategory.found) << "not in QVXP Video Processors";
    EXPECT_EQ(inCategory.friendlyName, L"ZOLT Video Unsharp Mask Filter");
    // A category is itself an entry in the category of categories, with its own GUID as CLSID, so
    // the same lookup finds it.
    const Listing category = FindInCategory(CLSID_ActiveMovieCategories, CLSID_VideoProcessorCategory);
    EXPECT_TRUE(category.found);
    EXPECT_EQ(category.friendlyName, L"QVXP Video Processors");

    // The written Version, in this process's view of the real machine key.
    const TestSupport::RegistryValue version = ReadRegistryValue(RealMachineSoftware(), kSettingsKey, L"Version");
    ASSERT_TRUE(version.present);
    EXPECT_EQ(version.type, static_cast<DWORD>(REG_SZ));
    // The ANSI query converts the stored UTF-16 string, so correctly written text comes back as
    // seven letters and a null, 8 bytes. Text stored in the wrong character width would come back
    // different.
    const std::vector<unsigned char> release = {'R', 'e', 'l', 'e', 'a', 's', 'e', 0};
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(RealMachineSoftware(), kSettingsKey, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    unsigned char narrow[16] = {};
    // Holds the buffer's capacity going in and the number of bytes read coming out.
    DWORD size = sizeof narrow;
    EXPECT_EQ(RegQueryValueExA(key, "Version", nullptr, nullptr, narrow, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(std::vector<unsigned char>(narrow, narrow + size), release);

    // The class key leads COM to this very DLL.
    ComPtr<IBaseFilter> filter;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_QTZUshrpMsk, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     filter.PutVoid()));
    CLSID id{};
    EXPECT_HR(S_OK, filter->GetClassID(&id));
    EXPECT_EQ(id, CLSID_QTZUshrpMsk);
    // Only a live object of the loaded module can make it answer S_FALSE, so COM must have created
    // the filter from this module and not from another copy.
    EXPECT_HR(S_FALSE, Dll().CanUnloadNow()) << "the filter is this DLL's";
    filter = nullptr;
}

TEST_F(Registration, UnregistrationRemovesTheRegistrationsAndLeavesSettingsAndCategory) {
    ASSERT_EQ(RunRegsvr32(L""), 0u);
    const wchar_t* const settings[] = {L"Unsharp Mask", L"Radius", L"Threshold", L"Enable Unsharp Mask",
                                       L"Enable Auto Radius", L"Enable Auto Threshold"};
    for (const wchar_t* name : settings) {
        ASSERT_EQ(TestSupport::WriteRegistryValue(RealMachineSoftware(), kSettingsKey, name, REG_DWORD, {7, 0}),
                  ERROR_SUCCESS);
    }

    ASSERT_EQ(RunRegsvr32(L"/u"), 0u);
    EXPECT_FALSE(TestSupport::RegistryKeyExists(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(CLSID_QTZUshrpMsk)).c_str()));
    EXPECT_FALSE(FindInCategory(CLSID_LegacyAmFilterCategory, CLSID_QTZUshrpMsk).found);
    EXPECT_FALSE(FindInCategory(CLSID_VideoProcessorCategory, CLSID_QTZUshrpMsk).found);
    EXPECT_TRUE(FindInCategory(CLSID_ActiveMovieCategories, CLSID_VideoProcessorCategory).found)
        << "the category stays";
    EXPECT_FALSE(ReadRegistryValue(RealMachineSoftware(), kSettingsKey, L"Version").present);
    for (const wchar_t* name : settings) {
        // Only the presence of each setting is checked, not its data.
        EXPECT_TRUE(ReadRegistryValue(RealMachineSoftware(), kSettingsKey, name).present) << "settings stay";
    }
    ComPtr<IBaseFilter> filter;
    EXPECT_HR(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_QTZUshrpMsk, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IBaseFilter, filter.PutVoid()));

    EXPECT_EQ(RunRegsvr32(L"/u"), 0u) << "a second unregistration succeeds";
}

// Called in this process, whose HKEY_LOCAL_MACHINE is its private key: "Version" goes there.
class InProcessRegistration : public Registration {
protected:
    static HRESULT Call(const char* name) {
        using Entry = HRESULT(STDAPICALLTYPE*)();
        auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(Dll().Handle(), name)));
        // A missing export becomes a failure code, so callers that expect S_OK report it. Unlike
        // regsvr32's exit code, the result is the entry point's own HRESULT.
        return entry != nullptr ? entry() : E_UNEXPECTED;
    }
    static void SetSecurity(const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
        HKEY key = nullptr;
        // WRITE_DAC is the one right needed to replace the access list. A key's owner holds it
        // whatever the list says, which lets a later call give back the access an earlier one took
        // away.
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPrivateSettingsKey, 0, WRITE_DAC, &key), ERROR_SUCCESS);
        EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
        RegCloseKey(key);
        // The conversion function allocates the descriptor with LocalAlloc, so the caller frees
        // it.
        LocalFree(descriptor);
    }
    // The same key as kSettingsKey, but with SOFTWARE in the path, because it is opened from
    // HKEY_LOCAL_MACHINE itself.
    static constexpr const wchar_t* kPrivateSettingsKey = L"SOFTWARE\\Zoltware\\DShow\\Filters\\UnsharpMask";
};

TEST_F(InProcessRegistration, AnswersAndTheVersionValue) {
    // Stops the test before its in-process calls could write to the real machine key.
    ASSERT_TRUE(TestSupport::MachineKeyIsPrivate());
    EXPECT_HR(S_OK, Call("DllRegisterServer"));
    const TestSupport::RegistryValue version = ReadRegistryValue(HKEY_LOCAL_MACHINE, kPrivateSettingsKey, L"Version");
    ASSERT_TRUE(version.present);
    EXPECT_EQ(version.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(version.bytes.data())), L"Release");
    EXPECT_TRUE(FindInCategory(CLSID_VideoProcessorCategory, CLSID_QTZUshrpMsk).found);

    EXPECT_HR(S_OK, Call("DllUnregisterServer"));
    EXPECT_FALSE(ReadRegistryValue(HKEY_LOCAL_MACHINE, kPrivateSettingsKey, L"Version").present);
    // Unregistration deletes the Version value only, since the key may also hold the user's
    // settings.
    EXPECT_TRUE(TestSupport::RegistryKeyExists(HKEY_LOCAL_MACHINE, kPrivateSettingsKey)) << "the key stays";
    EXPECT_HR(S_OK, Call("DllUnregisterServer"));
}

TEST_F(InProcessRegistration, WithoutWriteAccessToTheSettingsKeyVersionIsNotWrittenAndNothingFails) {
    // Writing a value first makes the key exist; SetSecurity only opens it. The bytes are the
    // DWORD 3 in little-endian order.
    ASSERT_EQ(TestSupport::WriteRegistryValue(HKEY_LOCAL_MACHINE, kPrivateSettingsKey, L"Radius", REG_DWORD,
                                              {3, 0, 0, 0}),
              ERROR_SUCCESS);
    // A protected list that inherits nothing from the parent and grants everyone read access (KR),
    // on this key and those below it.
    SetSecurity(L"D:P(A;OICI;KR;;;WD)");
    EXPECT_HR(S_OK, Call("DllRegisterServer"));
    EXPECT_FALSE(ReadRegistryValue(HKEY_LOCAL_MACHINE, kPrivateSettingsKey, L"Version").present);
    EXPECT_TRUE(FindInCategory(CLSID_LegacyAmFilterCategory, CLSID_QTZUshrpMsk).found);
    EXPECT_HR(S_OK, Call("DllUnregisterServer"));
    // Gives everyone full access (KA) again, so that the key can be written and deleted
    // afterwards.
    SetSecurity(L"D:P(A;OICI;KA;;;WD)");
}

}  // namespace
