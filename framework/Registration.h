// Self-registration of the classes of a class-factory table: class keys for an in-process server,
// and the filters among them in the default DirectShow filter category.
#pragma once

#include "ClassFactory.h"

#include <string>

// A filter category of the maker's own, made if missing, in which a filter is listed too.
struct FilterCategory {
    const CLSID* id;
    const wchar_t* name;
    DWORD merit;  // of the category, and of the filter within it
};

struct FilterSetup {
    const CLSID* classId;
    const wchar_t* name;  // in the default filter category
    DWORD merit;
    UINT pinCount;
    const REGFILTERPINS* pins;
    const FilterCategory* category;  // or null; the filter is listed there under its class name
};

// The class keys "CLSID\{...}" with InprocServer32 (this module, ThreadingModel "Both") for every
// entry in order, then every entry with setup data through the filter mapper. The first failure
// is the answer. Then, once all that succeeded, each filter in its own category, which fails
// silently: that listing is a convenience for hosts, not the registration.
HRESULT RegisterClassTable(const ClassTableEntry* table, int count);
// The filters out of the filter mapper, then, only when that succeeded, out of their own
// categories (silently) and the class keys.
HRESULT UnregisterClassTable(const ClassTableEntry* table, int count);

// The braced string form of a GUID, 38 characters.
std::wstring GuidText(const GUID& guid);
