/*
 * Writes one set of values to both registry views and turns such a set into a comma-separated line
 * of text and back. Saving captures both views before the first write and restores both when
 * either write fails. Parsing is strict: one number for each element and nothing after the last.
 */
#include "FilterSettings.h"

#include "RegistryKey.h"
#include "StoredSettings.h"

#include <cerrno>
#include <cstdint>
#include <cwchar>

namespace {

LSTATUS WriteView(const SettingValues& values, REGSAM view) {
    RegistryKey key;
    HRESULT hr = key.Create(HKEY_LOCAL_MACHINE, kStoredSettingsKey, KEY_SET_VALUE | view);
    // The low 16 bits of a wrapped Win32 error are the error itself: 0x80070005 becomes 5,
    // ERROR_ACCESS_DENIED.
    if (FAILED(hr)) return static_cast<LSTATUS>(HRESULT_CODE(hr));
    for (const SettingDescription& d : kSettings) {
        const LSTATUS status = WriteRegistryValue(key.Get(), d, values[static_cast<std::size_t>(d.setting)]);
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS SaveDefaults(const SettingValues& values) {
    // On a 32-bit system both flags name the one view there is.
    const StoredSettings before32(KEY_WOW64_32KEY);
    const StoredSettings before64(KEY_WOW64_64KEY);
    LSTATUS status = WriteView(values, KEY_WOW64_32KEY);
    if (status == ERROR_SUCCESS) status = WriteView(values, KEY_WOW64_64KEY);
    if (status != ERROR_SUCCESS) {
        before64.Restore();
        before32.Restore();
    }
    return status;
}

std::wstring FormatValues(const SettingValues& values) {
    std::wstring text;
    for (const int32_t value : values) {
        if (!text.empty()) text += L',';
        text += std::to_wstring(value);
    }
    return text;
}

bool ParseValues(const std::wstring& text, SettingValues& values) {
    const wchar_t* at = text.c_str();
    for (std::size_t i = 0; i < values.size(); ++i) {
        wchar_t* end = nullptr;
        errno = 0;
        const long value = std::wcstol(at, &end, 10);
        if (end == at || errno != 0 || value < INT32_MIN || value > INT32_MAX) return false;
        // A comma must follow each number but the last, which must end the text, so a missing or
        // extra number fails. Elements before the failing one are already overwritten by then.
        if (*end != (i + 1 == values.size() ? L'\0' : L',')) return false;
        values[i] = static_cast<int32_t>(value);
        at = end + 1;
    }
    return true;
}
