#include "SettingsRegistry.h"

#include "Platform.h"

#include <cstring>

namespace {
// Each value is a REG_DWORD of the setting's record width: the booleans carry only their two
// bytes, as earlier releases wrote them. A value of fewer bytes replaces only the low-order bytes
// of the default; a missing, unreadable or larger value leaves the default.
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

bool WriteValue(HKEY key, const SettingDescription& d, int32_t value) {
    unsigned char bytes[sizeof(int32_t)];
    if (d.IsBoolean()) {
        const auto flag = static_cast<AutomationBool>(value);
        std::memcpy(bytes, &flag, sizeof flag);
    } else {
        std::memcpy(bytes, &value, sizeof value);
    }
    return RegSetValueExW(key, d.registryValue, 0, REG_DWORD, bytes, static_cast<DWORD>(d.recordBytes)) ==
           ERROR_SUCCESS;
}
}  // namespace

void LoadSettingsFromRegistry(SharpenSettings& settings) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        settings.Reset();
        return;
    }
    // The setter clamps the integers.
    for (const SettingDescription& d : kSettings) settings.Set(d.setting, ReadValue(key, d));
    RegCloseKey(key);
}

void SaveSettingsToRegistry(const SharpenSettings& settings) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    // The first value that cannot be set ends the save.
    for (const SettingDescription& d : kSettings) {
        if (!WriteValue(key, d, settings.Get(d.setting))) break;
    }
    RegCloseKey(key);
}
