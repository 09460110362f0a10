/*
 * Writes and removes the registry entries through which COM and DirectShow find this module's
 * classes. RegisterClassTable writes the class keys, then registers the filters with a filter
 * mapper, and last lists them in their own categories. UnregisterClassTable leaves the class keys
 * until the mapper has given up the filters. Neither rolls back: a failure leaves the entries
 * handled before it as they are. Unregistering again is possible, since entries already gone count
 * as removed.
 */
#include "Registration.h"

#include "ComPtr.h"
#include "ComScope.h"
#include "ModulePath.h"
#include "RegistryKey.h"
#include "Unknown.h"

#include <string>

std::wstring GuidText(const GUID& guid) {
    wchar_t text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

namespace {
HRESULT SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    // REG_SZ data is counted in bytes and includes the terminator: "Both" takes (4 + 1) * 2 = 10
    // bytes.
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return Win32Result(
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes));
}

HRESULT RegisterClass(const ClassTableEntry& entry, const std::wstring& modulePath) {
    const std::wstring path = L"CLSID\\" + GuidText(*entry.classId);
    RegistryKey classKey;
    HRESULT hr = classKey.Create(HKEY_CLASSES_ROOT, path.c_str());
    if (SUCCEEDED(hr)) hr = SetString(classKey.Get(), nullptr, entry.name);
    RegistryKey server;
    if (SUCCEEDED(hr)) hr = server.Create(classKey.Get(), L"InprocServer32");
    // A null value name writes the key's default value, which is where COM looks for the server's
    // path.
    if (SUCCEEDED(hr)) hr = SetString(server.Get(), nullptr, modulePath);
    if (SUCCEEDED(hr)) hr = SetString(server.Get(), L"ThreadingModel", L"Both");
    return hr;
}

HRESULT UnregisterClass(const ClassTableEntry& entry) {
    const std::wstring path = L"CLSID\\" + GuidText(*entry.classId);
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    return status == ERROR_FILE_NOT_FOUND ? S_OK : Win32Result(status);
}

HRESULT Counted(HRESULT hr) {
    // A registration that is not there is as good as removed.
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

// The filter mapper of today, or the older one where that is all there is.
struct Mapper {
    ComPtr<IFilterMapper2> current;
    ComPtr<IFilterMapper> legacy;

    // At most one of the two pointers gets filled. Register and Unregister test only `current` and
    // otherwise use `legacy` unchecked, so they may be called only after Create has succeeded.
    HRESULT Create() {
        HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                      current.PutVoid());
        if (SUCCEEDED(hr)) return hr;
        return CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                legacy.PutVoid());
    }

    HRESULT Unregister(const FilterSetup& setup) {
        if (current) return Counted(current->UnregisterFilter(nullptr, nullptr, *setup.classId));
        return Counted(legacy->UnregisterFilter(*setup.classId));
    }

    HRESULT Register(const FilterSetup& setup) {
        if (current) {
            REGFILTER2 filter{};
            // Version 1 makes the mapper read the pins as REGFILTERPINS, the form that setup.pins
            // has.
            filter.dwVersion = 1;
            filter.dwMerit = setup.merit;
            filter.cPins = setup.pinCount;
            filter.rgPins = setup.pins;
            return Counted(current->RegisterFilter(*setup.classId, setup.name, nullptr, nullptr, nullptr, &filter));
        }
        // The older mapper takes a filter in pieces: the filter, then each pin, then that pin's
        // media types, which refer to the pin by its name. The first failure ends both loops.
        HRESULT hr = legacy->RegisterFilter(*setup.classId, setup.name, setup.merit);
        for (UINT i = 0; SUCCEEDED(hr) && i < setup.pinCount; ++i) {
            const REGFILTERPINS& pin = setup.pins[i];
            hr = legacy->RegisterPin(*setup.classId, pin.strName, pin.bRendered, pin.bOutput, pin.bZero,
                                     pin.bMany, *pin.clsConnectsToFilter, pin.strConnectsToPin);
            for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
                hr = legacy->RegisterPinType(*setup.classId, pin.strName, *pin.lpMediaType[t].clsMajorType,
                                             *pin.lpMediaType[t].clsMinorType);
            }
        }
        return Counted(hr);
    }

    // Only the current mapper knows categories.
    void RegisterInCategory(const ClassTableEntry& entry) {
        const FilterCategory* category = entry.setup->category;
        if (!current || category == nullptr) return;
        if (FAILED(current->CreateCategory(*category->id, category->merit, category->name))) return;
        REGFILTER2 filter{};
        filter.dwVersion = 1;
        filter.dwMerit = category->merit;
        ComPtr<IMoniker> moniker;
        current->RegisterFilter(*entry.classId, entry.name, moniker.Put(), category->id,
                                GuidText(*entry.classId).c_str(), &filter);
    }

    void UnregisterFromCategory(const FilterSetup& setup) {
        // A null instance name stands for the filter's class id, while RegisterInCategory names
        // the instance after the table entry's class id. The two ids must be equal for the listing
        // to be found.
        if (current && setup.category != nullptr) current->UnregisterFilter(setup.category->id, nullptr, *setup.classId);
    }
};
}  // namespace

HRESULT RegisterClassTable(const ClassTableEntry* table, int count) {
    std::wstring modulePath;
    HRESULT hr = ModuleFilePath(ModuleLifetime::ModuleHandle(), modulePath);
    if (FAILED(hr)) return hr;
    for (int i = 0; i < count; ++i) {
        hr = RegisterClass(table[i], modulePath);
        if (FAILED(hr)) return hr;
    }

    // Declared before the mapper, so that it is destroyed after the mapper's interface pointers.
    const ComScope com;
    Mapper mapper;
    hr = mapper.Create();
    if (FAILED(hr)) return hr;
    for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
        if (table[i].setup == nullptr) continue;
        // An earlier registration goes first, so that its pins and merit do not linger. The result
        // is dropped: a failed removal does not stop the new registration.
        mapper.Unregister(*table[i].setup);
        hr = mapper.Register(*table[i].setup);
    }
    if (FAILED(hr)) return hr;
    for (int i = 0; i < count; ++i) {
        if (table[i].setup != nullptr) mapper.RegisterInCategory(table[i]);
    }
    return S_OK;
}

HRESULT UnregisterClassTable(const ClassTableEntry* table, int count) {
    HRESULT hr = S_OK;
    {
        // The block ends the mapper and then the COM scope before the class keys are deleted.
        const ComScope com;
        Mapper mapper;
        hr = mapper.Create();
        if (FAILED(hr)) return hr;
        for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
            if (table[i].setup != nullptr) hr = mapper.Unregister(*table[i].setup);
        }
        if (FAILED(hr)) return hr;
        for (int i = 0; i < count; ++i) {
            if (table[i].setup != nullptr) mapper.UnregisterFromCategory(*table[i].setup);
        }
    }
    for (int i = 0; i < count; ++i) {
        hr = UnregisterClass(table[i]);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}
