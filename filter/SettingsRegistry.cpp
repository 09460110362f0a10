#include "SettingsRegistry.h"

#include "RegistryKey.h"

#include <cstring>

namespace {
// Each value is a REG_DWORD of the setting's record width (RegistryBytes). A value of fewer bytes
// replaces only the low-order bytes of the default; a missing, unreadable or larger value leaves
// the default.
int32_t ReadValue(HKEY key, const SettingDescription& d) {
    unsigned char bytes[sizeof(int32_t)] = {};
    if (d.IsBoolean()) {
        const AutomationBool fallback = static_cast<AutomationBool>(d.defaultValue);
        std::memcpy(bytes, &fallback, sizeof fallback);
    } else {
        std::memcpy(bytes, &d.defaultValue, sizeof d.defaultValue);
    }
    unsigned char data[sizeof(int32_t)] = {};
    DWORD size = static_cast<DWORD>(d.recordBytes);
    if (RegQueryValueExW(key, d.registryValue, nullptr, nullptr, data, &size) == ERROR_SUCCESS &&
        size <= d.recordBytes) {
        std::memcpy(bytes, data, size);
    }
    if (d.IsBoolean()) {
        AutomationBool value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    int32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

void LoadSettingsFromRegistry(SharpenSettings& settings) {
    RegistryKey key;
    if (FAILED(key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ))) {
        settings.Reset();
        return;
    }
    // The setter clamps the integers.
    for (const SettingDescription& d : kSettings) settings.Set(d.setting, ReadValue(key.Get(), d));
}

void SaveSettingsToRegistry(const SharpenSettings& settings) {
    RegistryKey key;
    if (FAILED(key.Create(HKEY_LOCAL_MACHINE, kSettingsKey))) return;
    // The first value that cannot be set ends the save.
    for (const SettingDescription& d : kSettings) {
        if (WriteRegistryValue(key.Get(), d, settings.Get(d.setting)) != ERROR_SUCCESS) break;
    }
}
