#include "SettingsRegistry.h"

#include "Platform.h"

#include <cstring>

namespace {
// The values in the order they are read and written. The booleans are REG_DWORD values that carry
// only their two bytes, as earlier releases wrote them.
constexpr const wchar_t* kAmountName = L"Unsharp Mask";
constexpr const wchar_t* kRadiusName = L"Radius";
constexpr const wchar_t* kThresholdName = L"Threshold";
constexpr const wchar_t* kEnabledName = L"Enable Unsharp Mask";
constexpr const wchar_t* kAutoRadiusName = L"Enable Auto Radius";
constexpr const wchar_t* kAutoThresholdName = L"Enable Auto Threshold";

// A value of at most sizeof(T) bytes over the default: fewer bytes replace only the low-order
// ones; a missing, unreadable or larger value leaves the default.
template <class T>
T ReadValue(HKEY key, const wchar_t* name, T fallback) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &fallback, sizeof bytes);
    unsigned char data[sizeof(T)] = {};
    DWORD size = sizeof data;
    if (RegQueryValueExW(key, name, nullptr, nullptr, data, &size) == ERROR_SUCCESS && size <= sizeof data) {
        std::memcpy(bytes, data, size);
    }
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

template <class T>
bool WriteValue(HKEY key, const wchar_t* name, T value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}
}  // namespace

void LoadSettingsFromRegistry(SharpenSettings& settings) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        settings.SetUnsharpMask(kDefaultAmount);
        settings.SetRadius(kDefaultRadius);
        settings.SetThreshold(kDefaultThreshold);
        settings.SetEnabled(kAutomationTrue);
        settings.SetUseDefaultRadius(kAutomationTrue);
        settings.SetUseDefaultThreshold(kAutomationTrue);
        return;
    }
    // The setters clamp the integers.
    settings.SetUnsharpMask(ReadValue<int32_t>(key, kAmountName, kDefaultAmount));
    settings.SetRadius(ReadValue<int32_t>(key, kRadiusName, kDefaultRadius));
    settings.SetThreshold(ReadValue<int32_t>(key, kThresholdName, kDefaultThreshold));
    settings.SetEnabled(ReadValue<AutomationBool>(key, kEnabledName, kAutomationTrue));
    settings.SetUseDefaultRadius(ReadValue<AutomationBool>(key, kAutoRadiusName, kAutomationTrue));
    settings.SetUseDefaultThreshold(ReadValue<AutomationBool>(key, kAutoThresholdName, kAutomationTrue));
    RegCloseKey(key);
}

void SaveSettingsToRegistry(const SharpenSettings& settings) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    // The first value that cannot be set ends the save.
    const bool saved =
        WriteValue<int32_t>(key, kAmountName, settings.UnsharpMask()) &&
        WriteValue<int32_t>(key, kRadiusName, settings.Radius()) &&
        WriteValue<int32_t>(key, kThresholdName, settings.Threshold()) &&
        WriteValue<AutomationBool>(key, kEnabledName, settings.Enabled()) &&
        WriteValue<AutomationBool>(key, kAutoRadiusName, settings.UseDefaultRadius()) &&
        WriteValue<AutomationBool>(key, kAutoThresholdName, settings.UseDefaultThreshold());
    static_cast<void>(saved);
    RegCloseKey(key);
}
