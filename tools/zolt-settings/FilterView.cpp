/*
 * Stands between the pages and the filter's control interface: calls are forwarded through
 * control_ and name_, and setting changes that succeed are reported through a callback. The
 * exception is Enabled while the original picture is shown: the filter is then switched off, and
 * reads and writes of Enabled go to enabled_ until ShowOriginal(false) hands that value back.
 * Integer and flag settings reach the filter through member pointers in the settings table.
 */
#include "FilterView.h"

#include <new>
#include <utility>

HRESULT FilterView::Create(IBaseFilter* filter, std::function<void()> changed, ComPtr<FilterView>& view) {
    if (filter == nullptr) return E_POINTER;
    ComPtr<FilterView> created(new (std::nothrow) FilterView());
    if (!created) return E_OUTOFMEMORY;
    HRESULT hr = filter->QueryInterface(IID_IQTZUshrpMsk, created->control_.PutVoid());
    if (SUCCEEDED(hr)) hr = filter->QueryInterface(IID_IFilterNameSource, created->name_.PutVoid());
    if (FAILED(hr)) return hr;
    created->changed_ = std::move(changed);
    // The caller's pointer is assigned only once both interfaces are held, so a failed Create
    // leaves it as it was.
    view = std::move(created);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterView::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IQTZUshrpMsk || iid == IID_IDispatch) return Answer(static_cast<IQTZUshrpMsk*>(this), out);
    if (iid == IID_IFilterNameSource) return Answer(static_cast<IFilterNameSource*>(this), out);
    return ComObject::NonDelegatingQueryInterface(iid, out);
}

HRESULT FilterView::ShowOriginal(bool original) {
    // A repeated call must stop here: a second ShowOriginal(true) would read back the
    // VARIANT_FALSE put by the first and lose the user's choice in enabled_.
    if (original == original_) return S_OK;
    HRESULT hr = S_OK;
    if (original) {
        hr = control_->get_Enabled(&enabled_);
        if (SUCCEEDED(hr)) hr = control_->put_Enabled(VARIANT_FALSE);
    } else {
        hr = control_->put_Enabled(enabled_);
    }
    // The state flips only after the filter took the value, so a failed switch can be tried again.
    // Changed is not called, since the user's choice is the same as before.
    if (SUCCEEDED(hr)) original_ = original;
    return hr;
}

HRESULT FilterView::Changed(HRESULT hr) {
    if (SUCCEEDED(hr) && changed_) changed_();
    return hr;
}

HRESULT STDMETHODCALLTYPE FilterView::GetTypeInfoCount(UINT* count) {
    return control_->GetTypeInfoCount(count);
}

HRESULT STDMETHODCALLTYPE FilterView::GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) {
    return control_->GetTypeInfo(index, locale, info);
}

HRESULT STDMETHODCALLTYPE FilterView::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                                    DISPID* ids) {
    return control_->GetIDsOfNames(iid, names, count, locale, ids);
}

HRESULT STDMETHODCALLTYPE FilterView::Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters,
                                             VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ComPtr<ITypeInfo> info;
    HRESULT hr = control_->GetTypeInfo(0, locale, info.Put());
    if (FAILED(hr)) return hr;
    // The type information comes from the filter, but the call is made on this object, so a
    // script's put of Enabled passes through Put like a page's does. Forwarding to the filter's
    // own Invoke would skip both the held-off Enabled and the change report.
    return info->Invoke(static_cast<IQTZUshrpMsk*>(this), id, flags, parameters, result, exception, argumentError);
}

HRESULT STDMETHODCALLTYPE FilterView::get_IsZOLTInputPinConnected(VARIANT_BOOL* value) {
    return control_->get_IsZOLTInputPinConnected(value);
}
HRESULT STDMETHODCALLTYPE FilterView::get_IsZOLTOutputPinConnected(VARIANT_BOOL* value) {
    return control_->get_IsZOLTOutputPinConnected(value);
}
HRESULT STDMETHODCALLTYPE FilterView::get_InWidth(LONG* value) { return control_->get_InWidth(value); }
HRESULT STDMETHODCALLTYPE FilterView::get_InHeight(LONG* value) { return control_->get_InHeight(value); }
HRESULT STDMETHODCALLTYPE FilterView::get_OutWidth(LONG* value) { return control_->get_OutWidth(value); }
HRESULT STDMETHODCALLTYPE FilterView::get_OutHeight(LONG* value) { return control_->get_OutHeight(value); }
HRESULT STDMETHODCALLTYPE FilterView::get_InBits(LONG* value) { return control_->get_InBits(value); }
HRESULT STDMETHODCALLTYPE FilterView::get_OutBits(LONG* value) { return control_->get_OutBits(value); }

HRESULT FilterView::Get(Setting setting, LONG* value) {
    // The type of the value picks the overload and so the table's member pointer; the type listed
    // for a property must therefore match its table entry.
    return (control_.Get()->*Describe(setting).control.getInteger)(value);
}
HRESULT FilterView::Get(Setting setting, VARIANT_BOOL* value) {
    if (setting == Setting::Enabled && original_) {
        if (value == nullptr) return E_POINTER;
        *value = enabled_;
        return S_OK;
    }
    return (control_.Get()->*Describe(setting).control.getFlag)(value);
}
HRESULT FilterView::Put(Setting setting, LONG value) {
    return Changed((control_.Get()->*Describe(setting).control.putInteger)(value));
}
HRESULT FilterView::Put(Setting setting, VARIANT_BOOL value) {
    if (setting == Setting::Enabled && original_) {
        // Only the remembered value changes, so the picture stays original; the change is still
        // reported because the user's choice is now different. ShowOriginal(false) later puts this
        // value into the filter.
        enabled_ = value;
        return Changed(S_OK);
    }
    return Changed((control_.Get()->*Describe(setting).control.putFlag)(value));
}

HRESULT STDMETHODCALLTYPE FilterView::GetFilterName(BSTR* name) {
    return name_->GetFilterName(name);
}
