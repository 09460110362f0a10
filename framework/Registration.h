// Self-registration of the classes of a class-factory table: class keys for an in-process server,
// and the filters among them in the default DirectShow filter category.
#pragma once

#include "ClassFactory.h"

#include <string>

struct FilterSetup {
    const CLSID* classId;
    const wchar_t* name;
    DWORD merit;
    UINT pinCount;
    const REGFILTERPINS* pins;
};

// The class keys "CLSID\{...}" with InprocServer32 (this module, ThreadingModel "Both") for every
// entry in order, then every entry with setup data through the filter mapper. The first failure
// is the answer.
HRESULT RegisterClassTable(const ClassTableEntry* table, int count);
// The filters out of the filter mapper, then, only when that succeeded, the class keys.
HRESULT UnregisterClassTable(const ClassTableEntry* table, int count);

// The braced string form of a GUID, 38 characters.
std::wstring GuidText(const GUID& guid);
