// The filter's machine-wide settings key as this program found it. Every filter writes its settings
// there when it is destroyed, so a run whose options are meant for that run only puts the key back
// afterwards, value for value and byte for byte.
#pragma once

#include "Platform.h"

#include <string>
#include <vector>

// Under HKEY_LOCAL_MACHINE, in each registry view as the filter of that bitness uses it.
constexpr const wchar_t* kStoredSettingsKey = L"SOFTWARE\\Zoltware\\DShow\\Filters\\UnsharpMask";

class StoredSettings {
public:
    // Reads the key and every value in it now, in `view` (KEY_WOW64_32KEY or KEY_WOW64_64KEY; 0 is
    // the view of this program's bitness).
    explicit StoredSettings(REGSAM view = 0);

    // Makes the key what it was when this object was made: the values found with their types and
    // bytes, none other, and no key that was not there. Touches nothing that is already as it was.
    LSTATUS Restore() const;

    // Whether this account may write the key as the filter saves it; creates the key when it is
    // missing (Restore removes it again).
    static LSTATUS CheckWritable(REGSAM view = 0);

private:
    struct Value {
        std::wstring name;
        DWORD type = REG_NONE;
        std::vector<BYTE> bytes;
        bool operator==(const Value& other) const {
            return name == other.name && type == other.type && bytes == other.bytes;
        }
    };
    static bool Holds(const std::vector<Value>& in, const Value& value);
    // Whether `now` holds exactly the values found, in any order.
    bool Same(const std::vector<Value>& now) const;
    bool ReadValues(const std::wstring& path, std::vector<Value>& values) const;
    bool KeyExists(const std::wstring& path) const;
    bool HasSubkeysOrValues(const std::wstring& path) const;

    REGSAM view_;

    // The key and each of its parents below SOFTWARE, the settings key last, and whether each was there.
    std::vector<std::wstring> paths_;
    std::vector<bool> existed_;
    std::vector<Value> values_;
};
