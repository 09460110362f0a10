// The full path of this module's file, however long.
#pragma once

#include "Platform.h"

#include <string>

// S_OK with the path, or the failure (the last Win32 error as an HRESULT, E_OUTOFMEMORY).
HRESULT ModuleFilePath(HMODULE module, std::wstring& path);
