// The filter as a COM object: construction, identity, interfaces, name and property pages.
#include "UnsharpMaskFilter.h"

#include "ClassIds.h"
#include "SettingsRegistry.h"

#include <new>

// Create hands out the inner unknown, and NonDelegatingQueryInterface tries this class's own
// interfaces before it falls back on the base. The constructor loads the settings and the
// destructor saves them. A failure during construction shows only in *result while the returned
// pointer is still non-null, so a caller has to check both.
IUnknown* UnsharpMaskFilter::Create(IUnknown* outer, HRESULT* result) {
    auto* filter = new (std::nothrow) UnsharpMaskFilter(outer, result);
    if (filter == nullptr) {
        if (result != nullptr) *result = E_OUTOFMEMORY;
        return nullptr;
    }
    return filter->InnerUnknown();
}

UnsharpMaskFilter::UnsharpMaskFilter(IUnknown* outer, HRESULT* result)
    : Implements(outer, CLSID_QTZUshrpMsk, result) {
    // A registry key that cannot be opened leaves the defaults, so loading never turns
    // construction into a failure.
    LoadSettingsFromRegistry(settings_);
}

// The registry keeps the settings of the filter destroyed last, changed or not.
UnsharpMaskFilter::~UnsharpMaskFilter() { SaveSettingsToRegistry(settings_); }

HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IFilterNameSource) return Answer(static_cast<IFilterNameSource*>(this), out);
    // Both ids get the same pointer, so a caller asking for plain IDispatch reaches the control
    // interface.
    if (iid == IID_IQTZUshrpMsk || iid == IID_IDispatch) return Answer(static_cast<IQTZUshrpMsk*>(this), out);
    // The DirectX Transform interfaces are not implemented, so they are not handed out.
    if (iid == IID_IPersistStream) return Answer(static_cast<IPersistStream*>(this), out);
    if (iid == IID_ISpecifyPropertyPages) return Answer(static_cast<ISpecifyPropertyPages*>(this), out);
    return DynamicVideoTransformFilter::NonDelegatingQueryInterface(iid, out);
}

// IPersistStream declares this method too, so this one override answers there with the base's
// class id.
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::GetClassID(CLSID* classId) {
    return DynamicVideoTransformFilter::GetClassID(classId);
}

// The caller owns the string and frees it with SysFreeString.
HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::GetFilterName(BSTR* name) {
    if (name == nullptr) return E_POINTER;
    *name = SysAllocString(kName);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE UnsharpMaskFilter::GetPages(CAUUID* pages) {
    if (pages == nullptr) return E_POINTER;
    // Zeroed before the allocation, so a failure leaves the caller an empty array.
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (pages->pElems == nullptr) return E_OUTOFMEMORY;
    pages->cElems = 2;
    pages->pElems[0] = CLSID_UnsharpMaskPage;
    pages->pElems[1] = CLSID_AboutPage;
    return S_OK;
}
