// The machine-wide copy of the settings: loaded by every new filter, saved by every filter that goes.
#pragma once

#include "SharpenSettings.h"

// Under HKEY_LOCAL_MACHINE; self-registration keeps its "Version" value there too.
constexpr const wchar_t* kSettingsKey = L"SOFTWARE\\Zoltware\\DShow\\Filters\\UnsharpMask";

// Both fail silently: what cannot be read keeps its default, what cannot be written is not saved.
void LoadSettingsFromRegistry(SharpenSettings& settings);
void SaveSettingsToRegistry(const SharpenSettings& settings);
