// DllRegisterServer and DllUnregisterServer: the class table through our registration helper, then
// the maker's category and the "Version" value. Only the helper's answer is passed on.
#include "ClassIds.h"
#include "ClassTable.h"
#include "ComPtr.h"
#include "Registration.h"
#include "SettingsRegistry.h"

namespace {
constexpr DWORD kCategoryMerit = 0x200000;
constexpr const wchar_t* kCategoryName = L"QVXP Video Processors";

// Relies on the caller's COM, as registration tools provide it.
ComPtr<IFilterMapper2> CreateMapper() {
    ComPtr<IFilterMapper2> mapper;
    // The result code is not kept: on failure the pointer stays null, and both callers test for
    // that.
    CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.PutVoid());
    return mapper;
}

void RegisterInCategory() {
    const ComPtr<IFilterMapper2> mapper = CreateMapper();
    if (!mapper) return;
    // The category has to exist before a filter is entered in it, so a failure here ends the work.
    if (FAILED(mapper->CreateCategory(CLSID_VideoProcessorCategory, kCategoryMerit, kCategoryName))) return;
    for (int i = 0; i < kClassCount; ++i) {
        const ClassTableEntry& entry = kClassTable[i];
        // Property pages have no setup data and are not filters, so of the three rows only the
        // filter's passes.
        if (entry.setup == nullptr) continue;
        // Zeroing leaves the pin count at 0 and the pin list null, so the entry describes no pins.
        REGFILTER2 filter{};
        filter.dwVersion = 1;
        filter.dwMerit = kCategoryMerit;
        ComPtr<IMoniker> moniker;
        // The moniker pointer goes in null, so the mapper makes one and hands it back for ComPtr
        // to release. The instance name is the class identifier's text.
        mapper->RegisterFilter(*entry.classId, entry.name, moniker.Put(), &CLSID_VideoProcessorCategory,
                               GuidText(*entry.classId).c_str(), &filter);
    }
}

void UnregisterFromCategory() {
    const ComPtr<IFilterMapper2> mapper = CreateMapper();
    if (!mapper) return;
    for (int i = 0; i < kClassCount; ++i) {
        if (kClassTable[i].setup == nullptr) continue;
        // A null instance name stands for the class identifier's text, the same name that
        // RegisterInCategory gave.
        mapper->UnregisterFilter(&CLSID_VideoProcessorCategory, nullptr, *kClassTable[i].classId);
    }
}

void WriteVersion() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    static const char kRelease[] = "Release";
    // The size is in bytes and counts the terminating zero, which REG_SZ data should include: 7
    // letters and the zero make 8.
    RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(kRelease), sizeof kRelease);
    RegCloseKey(key);
}

void DeleteVersion() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    // Removes just this value. The key and whatever else it holds stay.
    RegDeleteValueW(key, L"Version");
    RegCloseKey(key);
}
}  // namespace

STDAPI DllRegisterServer() {
    const HRESULT hr = RegisterClassTable(kClassTable, kClassCount);
    // The category is touched only after the class table succeeded, while the version value is
    // written either way.
    if (SUCCEEDED(hr)) RegisterInCategory();
    WriteVersion();
    // Success codes other than S_OK are folded into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

STDAPI DllUnregisterServer() {
    const HRESULT hr = UnregisterClassTable(kClassTable, kClassCount);
    if (SUCCEEDED(hr)) UnregisterFromCategory();
    DeleteVersion();
    return FAILED(hr) ? hr : S_OK;
}
