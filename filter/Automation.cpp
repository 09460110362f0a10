// IDispatch of IQTZUshrpMsk, through the type information of the library embedded in the module.
#include "UnsharpMaskFilter.h"

HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
}

// The out pointer is nulled before the index check, so a failing call leaves null there. Index 0
// is the single entry that GetTypeInfoCount announces.
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
    // Detach below hands the reference held here to the caller, who must release it; on the
    // failure path ComPtr drops whatever it holds.
    ComPtr<ITypeInfo> loaded;
    const HRESULT hr = typeInfo_.Get(loaded);
    if (FAILED(hr)) return hr;
    *info = loaded.Detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                                           DISPID* ids) {
    ComPtr<ITypeInfo> info;
    const HRESULT hr = typeInfo_.Get(info);
    if (FAILED(hr)) return hr;
    return info->GetIDsOfNames(names, count, ids);
}

HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::Invoke(DISPID id, REFIID iid, LCID, WORD flags,
                                                    DISPPARAMS* parameters, VARIANT* result,
                                                    EXCEPINFO* exception, UINT* argumentError) {
    // IDispatch reserves this parameter and requires IID_NULL.
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ComPtr<ITypeInfo> info;
    const HRESULT hr = typeInfo_.Get(info);
    if (FAILED(hr)) return hr;
    // The type information calls through the vtable of the interface it describes, so it needs the
    // IQTZUshrpMsk pointer, which may differ in address from this.
    return info->Invoke(static_cast<IQTZUshrpMsk*>(this), id, flags, parameters, result, exception,
                        argumentError);
}
