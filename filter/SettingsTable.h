// Every setting of the filter, described once: the registry load and save, the saved-graph
// record, the clamping, the control interface's accessors as callers reach them, and what the
// settings page and the programs read and write are driven by this table; the tests check the
// type library against it. Ranges and defaults are the engine's.
//
// A new setting is its enumerator, its row and its line of QTZ_SETTING_PROPERTIES here, its
// property in module/QTZUsMsk.idl, and on the settings page its control's id
// (pages/PageResources.h), the control (pages/UnsharpMaskPage.rc) and its row of kRows
// (pages/UnsharpMaskPage.cpp). One that changes how frames are computed also goes into
// SharpenSettings.h (Frame, ForFrame) and the engine.
#pragma once

#include "SharpenEngine.h"

#include <QTZUsMsk.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

using AutomationBool = int16_t;  // VARIANT_BOOL: 0 is false, anything else true
constexpr AutomationBool kAutomationTrue = -1;

// In the order of the registry values and of the saved-graph record.
enum class Setting { Amount, Radius, Threshold, Enabled, UseDefaultRadius, UseDefaultThreshold };
constexpr std::size_t kSettingCount = 6;

// The control interface's accessors of one setting: the integer pair or the boolean pair.
struct SettingAccessors {
    HRESULT(STDMETHODCALLTYPE IQTZUshrpMsk::*getInteger)(LONG*);
    HRESULT(STDMETHODCALLTYPE IQTZUshrpMsk::*putInteger)(LONG);
    HRESULT(STDMETHODCALLTYPE IQTZUshrpMsk::*getFlag)(VARIANT_BOOL*);
    HRESULT(STDMETHODCALLTYPE IQTZUshrpMsk::*putFlag)(VARIANT_BOOL);
};

constexpr SettingAccessors Accessors(HRESULT(STDMETHODCALLTYPE IQTZUshrpMsk::*get)(LONG*),
                                     HRESULT(STDMETHODCALLTYPE IQTZUshrpMsk::*put)(LONG)) {
    return {get, put, nullptr, nullptr};
}
constexpr SettingAccessors Accessors(HRESULT(STDMETHODCALLTYPE IQTZUshrpMsk::*get)(VARIANT_BOOL*),
                                     HRESULT(STDMETHODCALLTYPE IQTZUshrpMsk::*put)(VARIANT_BOOL)) {
    return {nullptr, nullptr, get, put};
}

// Each setting's property on the control interface (get_ and put_ of that name in the IDL) and its
// type: X(setting, property, type). The table's rows take their accessors from it, and the classes
// that implement the interface their get_ and put_ overrides (the filter, the settings program's
// view of it).
#define QTZ_SETTING_PROPERTIES(X)                       \
    X(Amount, UnsharpMask, LONG)                        \
    X(Radius, Radius, LONG)                             \
    X(Threshold, Threshold, LONG)                       \
    X(Enabled, Enabled, VARIANT_BOOL)                   \
    X(UseDefaultRadius, UseDefaultRadius, VARIANT_BOOL) \
    X(UseDefaultThreshold, UseDefaultThreshold, VARIANT_BOOL)

constexpr SettingAccessors AccessorsOf(Setting setting) {
#define QTZ_ACCESSORS_OF(name, property, type) \
    if (setting == Setting::name) return Accessors(&IQTZUshrpMsk::get_##property, &IQTZUshrpMsk::put_##property);
    QTZ_SETTING_PROPERTIES(QTZ_ACCESSORS_OF)
#undef QTZ_ACCESSORS_OF
    return {nullptr, nullptr, nullptr, nullptr};
}

// How a program's command line sets it: an integer's option takes a value ("--radius 5") and
// turns off the boolean it names, a boolean's sets the value given ("--disable").
struct SettingOption {
    const wchar_t* name;  // none: no option
    const char* value;    // an integer's value in the usage ("R")
    const char* help;     // the usage's text; a line break where it goes on under itself
    int32_t setsTo;       // a boolean's value after its option
    int released;         // the index of the boolean an integer's option turns off; -1: none
};
constexpr SettingOption kNoOption = {nullptr, nullptr, nullptr, 0, -1};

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
    int32_t sinceVersion;          // the saved-graph record version that first holds it
    SettingAccessors control;
    SettingOption option;

    constexpr bool IsBoolean() const { return recordBytes == sizeof(AutomationBool); }
};

inline constexpr SettingDescription kSettings[kSettingCount] = {
    {Setting::Amount, "amount", L"UnsharpMask", L"Unsharp Mask", 0, 4, 12, SharpenEngine::kMinAmount,
     SharpenEngine::kMaxAmount, SharpenEngine::kDefaultAmount, 0,
     AccessorsOf(Setting::Amount),
     {L"--amount", "A", "strength in percent, 0 to 500", 0, -1}},
    {Setting::Radius, "radius", L"Radius", L"Radius", 4, 4, 11, SharpenEngine::kMinRadius, SharpenEngine::kMaxRadius,
     SharpenEngine::kDefaultRadius, 0, AccessorsOf(Setting::Radius),
     {L"--radius", "R", "blur radius, 1 to 100 (turns off the filter's default radius)", 0,
      static_cast<int>(Setting::UseDefaultRadius)}},
    {Setting::Threshold, "threshold", L"Threshold", L"Threshold", 8, 4, 10, SharpenEngine::kMinThreshold,
     SharpenEngine::kMaxThreshold, SharpenEngine::kDefaultThreshold, 0,
     AccessorsOf(Setting::Threshold),
     {L"--threshold", "T", "smallest amplified difference that changes a byte, 0 to 255 (turns off\n"
      "the filter's default threshold)", 0, static_cast<int>(Setting::UseDefaultThreshold)}},
    {Setting::Enabled, "enabled", L"Enabled", L"Enable Unsharp Mask", 12, 2, 9, 0, 0, kAutomationTrue, 0,
     AccessorsOf(Setting::Enabled),
     {L"--disable", nullptr, "frames pass through the filter unchanged", 0, -1}},
    {Setting::UseDefaultRadius, "useDefaultRadius", L"UseDefaultRadius", L"Enable Auto Radius", 14, 2, 14, 0, 0,
     kAutomationTrue, 0, AccessorsOf(Setting::UseDefaultRadius), kNoOption},
    {Setting::UseDefaultThreshold, "useDefaultThreshold", L"UseDefaultThreshold", L"Enable Auto Threshold", 16, 2, 13,
     0, 0, kAutomationTrue, 0, AccessorsOf(Setting::UseDefaultThreshold), kNoOption},
};

constexpr const SettingDescription& Describe(Setting setting) {
    return kSettings[static_cast<std::size_t>(setting)];
}

// The record version this code writes: the newest that a setting was added in.
constexpr int32_t RecordVersion() {
    int32_t newest = 0;
    for (const SettingDescription& d : kSettings) newest = d.sinceVersion > newest ? d.sinceVersion : newest;
    return newest;
}

// The bytes of a saved-graph record of `version`: the fields it holds, one after another. A newer
// version only adds fields after the older ones.
constexpr std::size_t RecordBytes(int32_t version = RecordVersion()) {
    std::size_t end = 0;
    for (const SettingDescription& d : kSettings) {
        if (d.sinceVersion <= version && d.recordOffset + d.recordBytes > end) end = d.recordOffset + d.recordBytes;
    }
    return end;
}

constexpr bool TableIsInOrder() {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < kSettingCount; ++i) {
        const SettingDescription& d = kSettings[i];
        if (static_cast<std::size_t>(d.setting) != i || d.recordOffset != offset) return false;
        if (i > 0 && d.sinceVersion < kSettings[i - 1].sinceVersion) return false;
        const bool integer = d.control.getInteger != nullptr && d.control.putInteger != nullptr;
        const bool flag = d.control.getFlag != nullptr && d.control.putFlag != nullptr;
        if (integer == flag || flag != d.IsBoolean()) return false;
        const int released = d.option.released;
        if (released >= 0 && (d.IsBoolean() || released >= static_cast<int>(kSettingCount) ||
                              !kSettings[released].IsBoolean())) {
            return false;
        }
        offset += d.recordBytes;
    }
    return true;
}
static_assert(TableIsInOrder(),
              "each setting at its own index, the record without gaps and in version order, one pair of "
              "accessors of its kind, an option that turns off only a boolean");
static_assert(RecordBytes(0) == 18, "the saved-graph record that earlier releases wrote");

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

// A setting through the control interface, as any of its callers reaches it.
inline HRESULT ReadSetting(IQTZUshrpMsk* control, const SettingDescription& d, int32_t& value) {
    if (d.IsBoolean()) {
        VARIANT_BOOL flag = 0;
        const HRESULT hr = (control->*d.control.getFlag)(&flag);
        if (SUCCEEDED(hr)) value = flag;
        return hr;
    }
    LONG number = 0;
    const HRESULT hr = (control->*d.control.getInteger)(&number);
    if (SUCCEEDED(hr)) value = number;
    return hr;
}
inline HRESULT WriteSetting(IQTZUshrpMsk* control, const SettingDescription& d, int32_t value) {
    if (d.IsBoolean()) return (control->*d.control.putFlag)(static_cast<VARIANT_BOOL>(value));
    return (control->*d.control.putInteger)(value);
}

// Every setting at once, in the table's order.
using SettingValues = std::array<int32_t, kSettingCount>;

// Each setting is read (or written) whatever became of the others; the answer is the first failure.
inline HRESULT ReadSettings(IQTZUshrpMsk* control, SettingValues& values) {
    if (control == nullptr) return E_POINTER;
    HRESULT first = S_OK;
    for (const SettingDescription& d : kSettings) {
        const HRESULT hr = ReadSetting(control, d, values[static_cast<std::size_t>(d.setting)]);
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
}

// The booleans first, as the settings page writes them, so that no integer is clamped against a
// Default that is about to change.
inline HRESULT WriteSettings(IQTZUshrpMsk* control, const SettingValues& values) {
    if (control == nullptr) return E_POINTER;
    HRESULT first = S_OK;
    for (const bool booleans : {true, false}) {
        for (const SettingDescription& d : kSettings) {
            if (d.IsBoolean() != booleans) continue;
            const HRESULT hr = WriteSetting(control, d, values[static_cast<std::size_t>(d.setting)]);
            if (FAILED(hr) && SUCCEEDED(first)) first = hr;
        }
    }
    return first;
}

// A setting's registry value, as every filter writes it when it goes.
inline LSTATUS WriteRegistryValue(HKEY key, const SettingDescription& d, int32_t value) {
    unsigned char bytes[sizeof(int32_t)];
    const std::size_t size = RegistryBytes(d, value, bytes);
    return RegSetValueExW(key, d.registryValue, 0, REG_DWORD, bytes, static_cast<DWORD>(size));
}
