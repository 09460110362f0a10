// DllRegisterServer and DllUnregisterServer: the class table through our registration helper (its
// setup data lists the filter's categories too), then the "Version" value. Only the helper's
// answer is passed on.
#include "ClassTable.h"
#include "Registration.h"
#include "RegistryKey.h"
#include "SettingsRegistry.h"

namespace {
void WriteVersion() {
    RegistryKey key;
    if (FAILED(key.Create(HKEY_LOCAL_MACHINE, kSettingsKey))) return;
    static const char kRelease[] = "Release";
    RegSetValueExA(key.Get(), "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(kRelease), sizeof kRelease);
}

void DeleteVersion() {
    RegistryKey key;
    if (FAILED(key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_SET_VALUE))) return;
    RegDeleteValueW(key.Get(), L"Version");
}
}  // namespace

STDAPI DllRegisterServer() {
    const HRESULT hr = RegisterClassTable(kClassTable, kClassCount);
    WriteVersion();
    return FAILED(hr) ? hr : S_OK;
}

STDAPI DllUnregisterServer() {
    const HRESULT hr = UnregisterClassTable(kClassTable, kClassCount);
    DeleteVersion();
    return FAILED(hr) ? hr : S_OK;
}
