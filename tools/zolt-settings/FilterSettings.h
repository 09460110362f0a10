// The filter's settings as one value, read and written through its control interface by the
// settings table, and saved as the defaults of every program that creates it.
#pragma once

#include "ComPtr.h"
#include "SettingsTable.h"

#include <array>
#include <string>

using SettingValues = std::array<int32_t, kSettingCount>;  // in the table's order

HRESULT ReadSettings(IQTZUshrpMsk* control, SettingValues& values);
// The booleans first, as the settings page writes them, so that no integer is clamped against a
// default that is about to change.
HRESULT WriteSettings(IQTZUshrpMsk* control, const SettingValues& values);

// Both registry views of the machine key (32- and 64-bit hosts read different ones), all or
// nothing: a view that cannot be written leaves both as they were. ERROR_ACCESS_DENIED when this
// account may not write them.
LSTATUS SaveDefaults(const SettingValues& values);

// "250,1,0,-1,-1,-1": the values in the table's order, as the elevated save takes them.
std::wstring FormatValues(const SettingValues& values);
bool ParseValues(const std::wstring& text, SettingValues& values);
