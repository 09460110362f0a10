// The settings page: the six sharpening settings, written live to the filter through IQTZUshrpMsk.
#pragma once

#include "HoverHelpText.h"
#include "PropertyPage.h"

#include <QTZUsMsk.h>

#include <cstdint>

class UnsharpMaskPage : public PropertyPage {
public:
    // The class factory's creation function: the new page's non-delegating IUnknown, or null.
    static IUnknown* Create(IUnknown* outer, HRESULT* result);

    // The six settings as the page holds them.
    struct Settings {
        int32_t amount = 0;
        int32_t radius = 0;
        int32_t threshold = 0;
        VARIANT_BOOL enabled = 0;
        VARIANT_BOOL useDefaultRadius = 0;
        VARIANT_BOOL useDefaultThreshold = 0;
    };
    // One slider row: its slider and edit box, the page's range and the setting it drives.
    struct Row;

protected:
    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    enum class Group { Effect, RadiusRow, ThresholdRow };

    explicit UnsharpMaskPage(IUnknown* outer);

    void ReadFilter(Settings& settings) const;
    void WriteFilter(const Settings& settings) const;
    void ApplyEnablement(Group group) const;
    void MarkDirty();

    void OnEnableClicked();
    void OnDefaultClicked(int checkboxId);
    void OnEditChanged(const Row& row);
    void OnSliderMoved(const Row& row);

    HoverHelpText hoverHelp_;
    bool pageActive_ = false;
    ComPtr<IQTZUshrpMsk> filterControl_;
    Settings committedSettings_;
    Settings pageSettings_;
    bool updatingEditText_ = false;
};
