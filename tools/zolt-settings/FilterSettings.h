// The filter's settings saved as the defaults of every program that creates it (read and written
// through its control interface by ReadSettings and WriteSettings of the settings table).
#pragma once

#include "ComPtr.h"
#include "SettingsTable.h"

#include <string>

// Both registry views of the machine key (32- and 64-bit hosts read different ones), all or
// nothing: a view that cannot be written leaves both as they were. ERROR_ACCESS_DENIED when this
// account may not write them.
LSTATUS SaveDefaults(const SettingValues& values);

// "250,1,0,-1,-1,-1": the values in the table's order, as the elevated save takes them.
std::wstring FormatValues(const SettingValues& values);
bool ParseValues(const std::wstring& text, SettingValues& values);
