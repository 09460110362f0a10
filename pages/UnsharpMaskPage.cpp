/*
 * Ties the settings page's controls to the filter and sends each change to it at once. Two copies
 * of the settings make undoing possible: pageSettings_ follows the controls, and
 * committedSettings_ holds what the filter had at connection or at the last apply. OnApplyChanges
 * copies the first over the second, while OnDisconnect writes the second back if the page is still
 * dirty. OnConnect has to obtain filterControl_ before OnActivate can fill the dialog and before
 * the control handlers may run. The table kRows lets one set of handlers serve all three slider
 * rows.
 */
#include "UnsharpMaskPage.h"

#include "PageResources.h"
#include "SharpenEngine.h"

#include <commctrl.h>

#include <new>

struct UnsharpMaskPage::Row {
    int slider;
    int edit;
    LONG low;
    LONG high;
    // Member pointers: the first picks the row's field in any Settings object, the second the
    // filter method that receives it.
    int32_t Settings::*value;
    HRESULT(STDMETHODCALLTYPE IQTZUshrpMsk::*put)(LONG);
};

namespace {

constexpr int kPageSize = 5;

const UnsharpMaskPage::Row kRows[] = {
    {IDC_AMOUNT_SLIDER, IDC_AMOUNT_EDIT, SharpenEngine::kMinAmount, SharpenEngine::kMaxAmount,
     &UnsharpMaskPage::Settings::amount, &IQTZUshrpMsk::put_UnsharpMask},
    {IDC_RADIUS_SLIDER, IDC_RADIUS_EDIT, SharpenEngine::kMinRadius, SharpenEngine::kMaxRadius,
     &UnsharpMaskPage::Settings::radius, &IQTZUshrpMsk::put_Radius},
    {IDC_THRESHOLD_SLIDER, IDC_THRESHOLD_EDIT, SharpenEngine::kMinThreshold, SharpenEngine::kMaxThreshold,
     &UnsharpMaskPage::Settings::threshold, &IQTZUshrpMsk::put_Threshold},
};

// Matches the slider's or the edit box's identifier, so callers must still check which of the two
// they have. Other controls give null.
const UnsharpMaskPage::Row* RowOf(int id) {
    for (const UnsharpMaskPage::Row& row : kRows) {
        if (row.slider == id || row.edit == id) return &row;
    }
    return nullptr;
}

HWND Control(HWND dialog, int id) {
    return GetDlgItem(dialog, id);
}

}  // namespace

IUnknown* UnsharpMaskPage::Create(IUnknown* outer, HRESULT* result) {
    auto* page = new (std::nothrow) UnsharpMaskPage(outer);
    if (page == nullptr) {
        if (result != nullptr) *result = E_OUTOFMEMORY;
        return nullptr;
    }
    return page->InnerUnknown();
}

UnsharpMaskPage::UnsharpMaskPage(IUnknown* outer)
    : PropertyPage(outer, IDD_UNSHARP_MASK_PAGE, IDS_UNSHARP_MASK_TITLE) {}

void UnsharpMaskPage::ReadFilter(Settings& settings) const {
    // The getters write a LONG, which is a different type from int32_t here, so the three numbers
    // pass through this variable.
    LONG number = 0;
    filterControl_->get_Enabled(&settings.enabled);
    filterControl_->get_UseDefaultRadius(&settings.useDefaultRadius);
    filterControl_->get_UseDefaultThreshold(&settings.useDefaultThreshold);
    filterControl_->get_UnsharpMask(&number);
    settings.amount = number;
    filterControl_->get_Radius(&number);
    settings.radius = number;
    filterControl_->get_Threshold(&number);
    settings.threshold = number;
}

void UnsharpMaskPage::WriteFilter(const Settings& settings) const {
    filterControl_->put_Enabled(settings.enabled);
    filterControl_->put_UseDefaultRadius(settings.useDefaultRadius);
    filterControl_->put_UseDefaultThreshold(settings.useDefaultThreshold);
    filterControl_->put_UnsharpMask(settings.amount);
    filterControl_->put_Radius(settings.radius);
    filterControl_->put_Threshold(settings.threshold);
}

HRESULT UnsharpMaskPage::OnConnect(IUnknown* object) {
    if (object == nullptr) return E_POINTER;
    if (FAILED(object->QueryInterface(IID_IQTZUshrpMsk, filterControl_.PutVoid()))) {
        // The other methods take a non-null pointer to mean "connected", so a failed query must
        // leave it null.
        filterControl_ = nullptr;
        return E_NOINTERFACE;
    }
    // The filter's state at this moment is what a close without Apply returns to.
    ReadFilter(committedSettings_);
    pageActive_ = false;
    pageSettings_ = committedSettings_;
    return S_OK;
}

HRESULT UnsharpMaskPage::OnDisconnect() {
    // Closing without Apply puts back what the filter had at connection or at the last Apply.
    if (Dirty() && filterControl_) WriteFilter(committedSettings_);
    // Reached with a null pointer when no connection succeeded or the page was already
    // disconnected.
    if (!filterControl_) return E_UNEXPECTED;
    filterControl_ = nullptr;
    return S_OK;
}

HRESULT UnsharpMaskPage::OnActivate() {
    if (!filterControl_) return S_FALSE;
    HWND dialog = Window();
    // Read again because the filter may have changed since connection. committedSettings_ is left
    // alone, so the restore point does not move.
    ReadFilter(pageSettings_);

    const Settings shown = pageSettings_;
    for (const Row& row : kRows) {
        HWND slider = Control(dialog, row.slider);
        // Both limits travel in one LPARAM as 16-bit halves, so a row's range must fit 16 bits.
        SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(row.low, row.high));
        SendMessageW(slider, TBM_SETPAGESIZE, 0, kPageSize);
    }
    // Positions come after the ranges, because a slider cuts its position to its current range:
    // with the default 0 to 100, a value of 250 would land on 100.
    for (const Row& row : kRows) {
        SendMessageW(Control(dialog, row.slider), TBM_SETPOS, TRUE, shown.*row.value);
    }
    for (const Row& row : kRows) {
        // Setting the text raises EN_CHANGE, so OnEditChanged runs inside this call. A value
        // within the row's range compares equal and leaves the page clean; one above it is cut,
        // sent to the filter and marks the page dirty.
        SetDlgItemInt(dialog, row.edit, static_cast<UINT>(shown.*row.value), TRUE);
    }
    // Any nonzero flag counts as set: VARIANT_TRUE is -1, while this page's own handlers store 1.
    CheckDlgButton(dialog, IDC_ENABLE, pageSettings_.enabled != 0 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_RADIUS_DEFAULT, pageSettings_.useDefaultRadius != 0 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_THRESHOLD_DEFAULT,
                   pageSettings_.useDefaultThreshold != 0 ? BST_CHECKED : BST_UNCHECKED);
    ApplyEnablement(Group::Effect);
    ApplyEnablement(Group::RadiusRow);
    ApplyEnablement(Group::ThresholdRow);
    // Set last, so slider messages are ignored until the controls show the filter's values.
    pageActive_ = true;
    return S_OK;
}

HRESULT UnsharpMaskPage::OnDeactivate() {
    pageActive_ = false;
    return S_OK;
}

HRESULT UnsharpMaskPage::OnApplyChanges() {
    // From here on a disconnect restores these values instead of the earlier ones.
    committedSettings_ = pageSettings_;
    if (filterControl_) WriteFilter(committedSettings_);
    return S_OK;
}

// Works from pageSettings_, so callers must update that first. The amount controls and both
// default boxes follow the enable box alone; a radius or threshold row also needs its own default
// box clear. With the effect on and the default radius chosen, the amount is live and the radius
// row is grey.
void UnsharpMaskPage::ApplyEnablement(Group group) const {
    static const int kEffect[] = {IDC_RADIUS_DEFAULT, IDC_THRESHOLD_DEFAULT, IDC_AMOUNT_SLIDER,
                                  IDC_AMOUNT_EDIT,    IDC_AMOUNT_LESS,       IDC_AMOUNT_MORE};
    static const int kRadiusRow[] = {IDC_RADIUS_SLIDER, IDC_RADIUS_EDIT, IDC_RADIUS_LESS, IDC_RADIUS_MORE};
    static const int kThresholdRow[] = {IDC_THRESHOLD_SLIDER, IDC_THRESHOLD_EDIT, IDC_THRESHOLD_LESS,
                                        IDC_THRESHOLD_MORE};
    const bool enabled = pageSettings_.enabled != 0;
    auto enable = [this](const int* ids, size_t count, bool on) {
        for (size_t i = 0; i < count; ++i) EnableWindow(Control(Window(), ids[i]), on ? TRUE : FALSE);
    };
    switch (group) {
    case Group::Effect:
        enable(kEffect, sizeof kEffect / sizeof kEffect[0], enabled);
        break;
    case Group::RadiusRow:
        enable(kRadiusRow, sizeof kRadiusRow / sizeof kRadiusRow[0],
               enabled && pageSettings_.useDefaultRadius == 0);
        break;
    case Group::ThresholdRow:
        enable(kThresholdRow, sizeof kThresholdRow / sizeof kThresholdRow[0],
               enabled && pageSettings_.useDefaultThreshold == 0);
        break;
    }
}

void UnsharpMaskPage::MarkDirty() {
    SetDirty(true);
    // The page may have no site, and then only its own flag records the change.
    if (IPropertyPageSite* site = PageSite()) site->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void UnsharpMaskPage::OnEnableClicked() {
    pageSettings_.enabled = IsDlgButtonChecked(Window(), IDC_ENABLE) == BST_CHECKED ? 1 : 0;
    filterControl_->put_Enabled(pageSettings_.enabled);
    // The enable flag feeds all three groups, so each is refreshed.
    ApplyEnablement(Group::Effect);
    ApplyEnablement(Group::RadiusRow);
    ApplyEnablement(Group::ThresholdRow);
    MarkDirty();
}

void UnsharpMaskPage::OnDefaultClicked(int checkboxId) {
    const VARIANT_BOOL checked = IsDlgButtonChecked(Window(), checkboxId) == BST_CHECKED ? 1 : 0;
    if (checkboxId == IDC_RADIUS_DEFAULT) {
        pageSettings_.useDefaultRadius = checked;
        filterControl_->put_UseDefaultRadius(checked);
        ApplyEnablement(Group::RadiusRow);
    } else {
        pageSettings_.useDefaultThreshold = checked;
        filterControl_->put_UseDefaultThreshold(checked);
        ApplyEnablement(Group::ThresholdRow);
    }
    MarkDirty();
}

void UnsharpMaskPage::OnEditChanged(const Row& row) {
    HWND dialog = Window();
    // Empty or unreadable text gives 0, as no success flag is asked for. The last argument accepts
    // a minus sign.
    LONG value = static_cast<LONG>(GetDlgItemInt(dialog, row.edit, nullptr, TRUE));
    // The lower test is "below 1" on every row, so an emptied amount or threshold box reads "0" again.
    const bool outside = value < 1 || value > row.high;
    // With a high limit of 500, typing 900 gives 500, and -5 gives row.low.
    const LONG clamped = value < 1 ? row.low : value > row.high ? row.high : value;
    if (outside) {
        // Writing the text raises EN_CHANGE before the call returns. Without the flag, a row whose
        // low limit is 0 would find its own "0" below 1 and call itself without end.
        updatingEditText_ = true;
        SetDlgItemInt(dialog, row.edit, static_cast<UINT>(clamped), TRUE);
        updatingEditText_ = false;
    }
    SendMessageW(Control(dialog, row.slider), TBM_SETPOS, TRUE, clamped);
    (filterControl_.Get()->*row.put)(clamped);
    // Compared before the new value is stored; afterwards the two would always be equal and no
    // edit would mark the page dirty.
    if (clamped != pageSettings_.*row.value) MarkDirty();
    pageSettings_.*row.value = clamped;
}

void UnsharpMaskPage::OnSliderMoved(const Row& row) {
    HWND dialog = Window();
    // The slider is asked directly, because WM_HSCROLL carries the position only for thumb drags,
    // not for keys or page steps.
    const LONG position = static_cast<LONG>(SendMessageW(Control(dialog, row.slider), TBM_GETPOS, 0, 0));
    // Stored before the text is set, so the OnEditChanged call which that triggers finds the value
    // unchanged.
    pageSettings_.*row.value = position;
    SetDlgItemInt(dialog, row.edit, static_cast<UINT>(position), TRUE);
    (filterControl_.Get()->*row.put)(position);
    MarkDirty();
}

INT_PTR UnsharpMaskPage::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETCURSOR:
        hoverHelp_.ShowHelpFor(reinterpret_cast<HWND>(wParam), Control(window, IDC_HELP_LINE));
        // Goes on to the base class, as showing help does not settle the cursor.
        break;
    case WM_COMMAND: {
        // Without the filter's interface the template's controls still react, but change nothing.
        if (!filterControl_) return TRUE;
        const int id = LOWORD(wParam);
        if (id == IDC_ENABLE) {
            OnEnableClicked();
        } else if (id == IDC_RADIUS_DEFAULT || id == IDC_THRESHOLD_DEFAULT) {
            OnDefaultClicked(id);
        } else if (const Row* row = RowOf(id); row != nullptr && row->edit == id) {
            if (HIWORD(wParam) == EN_CHANGE && !updatingEditText_) OnEditChanged(*row);
        }
        return TRUE;
    }
    case WM_HSCROLL:
        // A zero lParam means the window's own scroll bar, not a slider.
        if (pageActive_ && filterControl_ && lParam != 0) {
            const Row* row = RowOf(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)));
            // RowOf also accepts edit boxes, so the handle is compared to make sure the sender is
            // this row's slider.
            if (row != nullptr && Control(window, row->slider) == reinterpret_cast<HWND>(lParam)) {
                OnSliderMoved(*row);
                return 0;
            }
        }
        break;
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == Control(window, IDC_HELP_LINE)) {
            return BlueStaticText(wParam);
        }
        break;
    default:
        break;
    }
    return PropertyPage::OnReceiveMessage(window, message, wParam, lParam);
}
