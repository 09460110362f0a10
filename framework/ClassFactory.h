// The class-factory table and the class objects made from it.
#pragma once

#include "Unknown.h"

// Creates an object: its non-delegating IUnknown, or null; failures go to *result.
using CreateFunction = IUnknown* (*)(IUnknown* outer, HRESULT* result);

struct FilterSetup;

struct ClassTableEntry {
    const wchar_t* name;
    const CLSID* classId;
    CreateFunction create;
    // Filters only: what registration gives the filter mapper.
    const FilterSetup* setup = nullptr;
};

class ClassFactory : public Implements<ComObject, IClassFactory> {
public:
    explicit ClassFactory(const ClassTableEntry& entry) : entry_(entry) {}

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    const ClassTableEntry& entry_;
};

// DllGetClassObject over a table.
HRESULT GetClassObject(const ClassTableEntry* table, int count, REFCLSID classId, REFIID iid, void** out);
