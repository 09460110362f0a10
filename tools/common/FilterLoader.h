// Where the unsharp mask filter comes from: the registered class when there is one, else
// QTZUsMsk.dll beside this program, through the same class factory a registered server hands out.
#pragma once

#include "ComPtr.h"

#include <string>

class FilterLoader {
public:
    FilterLoader() = default;
    // Frees the DLL it loaded itself; every object of it must be gone by then.
    ~FilterLoader();
    FilterLoader(const FilterLoader&) = delete;
    FilterLoader& operator=(const FilterLoader&) = delete;

    // A new filter, or a failure HRESULT with `error` saying what failed.
    HRESULT Create(ComPtr<IBaseFilter>& filter, std::wstring& error);

    // Another class of the same server (a property page): from the registration when the filter
    // came from it, else from the DLL the filter came from. Create must have succeeded first.
    HRESULT CreateObject(REFCLSID classId, REFIID iid, void** object);

    bool Registered() const { return registered_; }
    // The DLL the filter came from (the registered path or the one beside the program).
    const std::wstring& DllPath() const { return dllPath_; }

private:
    HRESULT CreateFromModule(REFCLSID classId, REFIID iid, void** object);

    HMODULE module_ = nullptr;
    bool registered_ = false;
    std::wstring dllPath_;
};

// The folder this program runs from, with a trailing separator.
std::wstring ProgramFolder();
