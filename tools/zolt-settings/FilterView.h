// The filter as the hosted pages see it. Every setting passes through to the filter, except that
// while the original picture is shown the filter's effect is held off and the pages keep seeing
// (and changing) the Enabled that the user chose. Each change a page makes is reported, so the
// window knows at once what differs from the stored settings.
#pragma once

#include "ComPtr.h"
#include "SettingsTable.h"
#include "Unknown.h"

#include <QTZUsMsk.h>

#include <functional>

class FilterView : public Implements<ComObject, IQTZUshrpMsk, IFilterNameSource> {
public:
    // `changed` runs on the thread of the page that made the change.
    static HRESULT Create(IBaseFilter* filter, std::function<void()> changed, ComPtr<FilterView>& view);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // The effect held off (true) or as the user set it (false).
    HRESULT ShowOriginal(bool original);
    bool ShowingOriginal() const { return original_; }

    // IDispatch, through the filter's type information so that scripts reach this object.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

    // IQTZUshrpMsk
    HRESULT STDMETHODCALLTYPE get_IsZOLTInputPinConnected(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_IsZOLTOutputPinConnected(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_InWidth(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_InHeight(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_OutWidth(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_OutHeight(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_InBits(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_OutBits(LONG* value) override;
    // The settings, from the settings table's list: each passes through to the filter's own.
#define QTZ_VIEW_SETTING(setting, property, type)                                                           \
    HRESULT STDMETHODCALLTYPE get_##property(type* value) override { return Get(Setting::setting, value); } \
    HRESULT STDMETHODCALLTYPE put_##property(type value) override { return Put(Setting::setting, value); }
    QTZ_SETTING_PROPERTIES(QTZ_VIEW_SETTING)
#undef QTZ_VIEW_SETTING

    // IFilterNameSource
    HRESULT STDMETHODCALLTYPE GetFilterName(BSTR* name) override;

private:
    FilterView() = default;
    HRESULT Changed(HRESULT hr);
    HRESULT Get(Setting setting, LONG* value);
    HRESULT Get(Setting setting, VARIANT_BOOL* value);
    HRESULT Put(Setting setting, LONG value);
    HRESULT Put(Setting setting, VARIANT_BOOL value);

    ComPtr<IQTZUshrpMsk> control_;
    ComPtr<IFilterNameSource> name_;
    std::function<void()> changed_;
    bool original_ = false;
    VARIANT_BOOL enabled_ = VARIANT_TRUE;  // the user's choice while the original is shown
};
