#include "ClassFactory.h"

#include "ComPtr.h"

#include <new>

HRESULT STDMETHODCALLTYPE ClassFactory::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IClassFactory) return Answer(static_cast<IClassFactory*>(this), out);
    return ComObject::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // An aggregating outer object must hold the inner object by its own IUnknown.
    if (outer != nullptr && iid != IID_IUnknown) return E_NOINTERFACE;

    HRESULT result = S_OK;
    IUnknown* created = entry_.create(outer, &result);
    if (created == nullptr) return FAILED(result) ? result : E_OUTOFMEMORY;
    // Our reference while we ask: released after the query whatever it answers, so an object
    // that reported a failure, or that does not answer the interface, is destroyed here.
    created->AddRef();
    const ComPtr<IUnknown> hold = ComPtr<IUnknown>::Adopt(created);
    if (FAILED(result)) return result;
    return created->QueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock) {
    ModuleLifetime::LockServer(lock != FALSE);
    return S_OK;
}

HRESULT GetClassObject(const ClassTableEntry* table, int count, REFCLSID classId, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < count; ++i) {
        if (*table[i].classId == classId) {
            auto* factory = new (std::nothrow) ClassFactory(table[i]);
            if (factory == nullptr) return E_OUTOFMEMORY;
            return factory->NonDelegatingQueryInterface(iid, out);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}
