// Every setting of the filter, described once: the registry load and save, the saved-graph
// record, the clamping and the control interface are driven by this table, and the tests check
// the type library and the property page against it. Ranges and defaults are the engine's.
#pragma once

#include "SharpenEngine.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using AutomationBool = int16_t;  // VARIANT_BOOL: 0 is false, anything else true
constexpr AutomationBool kAutomationTrue = -1;

// In the order of the registry values and of the saved-graph record.
enum class Setting { Amount, Radius, Threshold, Enabled, UseDefaultRadius, UseDefaultThreshold };
constexpr std::size_t kSettingCount = 6;

struct SettingDescription {
    Setting setting;
    const char* name;              // the one internal name
    const wchar_t* propertyName;   // the control interface's property, by which scripts ask for it
    const wchar_t* registryValue;  // a REG_DWORD value under the settings key
    std::size_t recordOffset;      // little-endian, in the saved-graph record
    std::size_t recordBytes;       // 4: a signed integer; 2: an automation boolean
    long dispatchId;               // the property's id in the type library
    int32_t minimum;               // integers are clamped into [minimum, maximum]; booleans are
    int32_t maximum;               // stored as given
    int32_t defaultValue;

    constexpr bool IsBoolean() const { return recordBytes == sizeof(AutomationBool); }
};

inline constexpr SettingDescription kSettings[kSettingCount] = {
    {Setting::Amount, "amount", L"UnsharpMask", L"Unsharp Mask", 0, 4, 12, SharpenEngine::kMinAmount, SharpenEngine::kMaxAmount,
     SharpenEngine::kDefaultAmount},
    {Setting::Radius, "radius", L"Radius", L"Radius", 4, 4, 11, SharpenEngine::kMinRadius, SharpenEngine::kMaxRadius,
     SharpenEngine::kDefaultRadius},
    {Setting::Threshold, "threshold", L"Threshold", L"Threshold", 8, 4, 10, SharpenEngine::kMinThreshold,
     SharpenEngine::kMaxThreshold, SharpenEngine::kDefaultThreshold},
    {Setting::Enabled, "enabled", L"Enabled", L"Enable Unsharp Mask", 12, 2, 9, 0, 0, kAutomationTrue},
    {Setting::UseDefaultRadius, "useDefaultRadius", L"UseDefaultRadius", L"Enable Auto Radius", 14, 2, 14, 0, 0, kAutomationTrue},
    {Setting::UseDefaultThreshold, "useDefaultThreshold", L"UseDefaultThreshold",
     L"Enable Auto Threshold", 16, 2, 13, 0, 0,
     kAutomationTrue},
};

constexpr const SettingDescription& Describe(Setting setting) {
    return kSettings[static_cast<std::size_t>(setting)];
}

// The bytes of the saved-graph record: the fields one after another.
constexpr std::size_t RecordBytes() {
    std::size_t end = 0;
    for (const SettingDescription& d : kSettings) {
        if (d.recordOffset + d.recordBytes > end) end = d.recordOffset + d.recordBytes;
    }
    return end;
}

constexpr bool TableIsInOrder() {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < kSettingCount; ++i) {
        if (static_cast<std::size_t>(kSettings[i].setting) != i || kSettings[i].recordOffset != offset) return false;
        offset += kSettings[i].recordBytes;
    }
    return true;
}
static_assert(TableIsInOrder(), "each setting at its own index, the record without gaps");
static_assert(RecordBytes() == 18, "the saved-graph record that earlier releases wrote");

// Integers into their range; booleans keep their 16 bits.
constexpr int32_t Clamped(Setting setting, int32_t value) {
    const SettingDescription& d = Describe(setting);
    if (d.IsBoolean()) return static_cast<AutomationBool>(value);
    return value < d.minimum ? d.minimum : value > d.maximum ? d.maximum : value;
}

// A setting's REG_DWORD value as earlier releases wrote it: the record's width, so a boolean
// carries only its two bytes. Answers the number of bytes written to `bytes`.
inline std::size_t RegistryBytes(const SettingDescription& d, int32_t value, unsigned char (&bytes)[sizeof(int32_t)]) {
    if (d.IsBoolean()) {
        const auto flag = static_cast<AutomationBool>(value);
        std::memcpy(bytes, &flag, sizeof flag);
    } else {
        std::memcpy(bytes, &value, sizeof value);
    }
    return d.recordBytes;
}
