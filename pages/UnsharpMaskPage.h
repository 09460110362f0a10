// The settings page: the six sharpening settings, written live to the filter through IQTZUshrpMsk.
#pragma once

#include "HoverHelpText.h"
#include "PropertyPage.h"
#include "SettingsTable.h"

#include <QTZUsMsk.h>

#include <cstdint>

class UnsharpMaskPage : public PropertyPage {
public:
    // The class factory's creation function: the new page's non-delegating IUnknown, or null.
    static IUnknown* Create(IUnknown* outer, HRESULT* result);

    // The settings as the page holds them, in the order of the settings table; a boolean as it
    // was read (VARIANT_TRUE, say) until the user changes it, then 1 or 0.
    using Settings = SettingValues;
    // One control of the page and the setting it drives: a slider with its edit box and labels,
    // or a check box.
    struct Row;

protected:
    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    explicit UnsharpMaskPage(IUnknown* outer);

    // Each control on only while the effect is, and a slider row only while its Default is off.
    void ApplyEnablement() const;
    void MarkDirty();

    void OnCheckboxClicked(const Row& row);
    void OnEditChanged(const Row& row);
    void OnSliderMoved(const Row& row);

    HoverHelpText hoverHelp_;
    bool pageActive_ = false;
    ComPtr<IQTZUshrpMsk> filterControl_;
    Settings committedSettings_{};
    Settings pageSettings_{};
    bool updatingEditText_ = false;
};
