/*
 * Ties a dialog of sliders, edit boxes and check boxes to a filter's settings, writing each change
 * to the filter at once. A static table of rows links control identifiers to settings, and the
 * message handler uses it to pick the row whose handler runs. Two copies of the values are kept:
 * pageSettings_ follows the controls, while committedSettings_ holds what a close without Apply
 * restores. OnConnect must find the filter's interface before activation or any control can have
 * an effect.
 */
#include "UnsharpMaskPage.h"

#include "PageResources.h"

#include <commctrl.h>

#include <new>

// A nonzero edit identifier is what marks a row as a slider. offWhenSet is a pointer so that null
// can mean that no check box governs the row.
struct UnsharpMaskPage::Row {
    Setting setting;
    int control;  // the slider or the check box
    int edit;     // a slider's edit box and labels; 0 for a check box
    int less;
    int more;
    bool gatedByEffect;        // off while the effect is
    const Setting* offWhenSet;  // a slider's Default, which turns its row off; or none
};

namespace {

constexpr int kPageSize = 5;
// Named constants because the table stores their addresses, which an enumerator does not have.
constexpr Setting kUseDefaultRadius = Setting::UseDefaultRadius;
constexpr Setting kUseDefaultThreshold = Setting::UseDefaultThreshold;

// In the dialog's order; the ranges are the settings table's.
const UnsharpMaskPage::Row kRows[] = {
    {Setting::Enabled, IDC_ENABLE, 0, 0, 0, false, nullptr},
    {Setting::Amount, IDC_AMOUNT_SLIDER, IDC_AMOUNT_EDIT, IDC_AMOUNT_LESS, IDC_AMOUNT_MORE, true, nullptr},
    {Setting::Radius, IDC_RADIUS_SLIDER, IDC_RADIUS_EDIT, IDC_RADIUS_LESS, IDC_RADIUS_MORE, true, &kUseDefaultRadius},
    {Setting::UseDefaultRadius, IDC_RADIUS_DEFAULT, 0, 0, 0, true, nullptr},
    {Setting::Threshold, IDC_THRESHOLD_SLIDER, IDC_THRESHOLD_EDIT, IDC_THRESHOLD_LESS, IDC_THRESHOLD_MORE, true,
     &kUseDefaultThreshold},
    {Setting::UseDefaultThreshold, IDC_THRESHOLD_DEFAULT, 0, 0, 0, true, nullptr},
};

bool IsSlider(const UnsharpMaskPage::Row& row) {
    return row.edit != 0;
}

const UnsharpMaskPage::Row* RowOf(int id) {
    for (const UnsharpMaskPage::Row& row : kRows) {
        // The IsSlider test keeps identifier 0 from matching a check box row, whose edit field is
        // 0.
        if (row.control == id || (IsSlider(row) && row.edit == id)) return &row;
    }
    return nullptr;
}

std::size_t Index(Setting setting) {
    return static_cast<std::size_t>(setting);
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
    // The page starts with a reference count of zero, so the caller must take the first reference.
    // result is written only when allocation fails.
    return page->InnerUnknown();
}

UnsharpMaskPage::UnsharpMaskPage(IUnknown* outer)
    : PropertyPage(outer, IDD_UNSHARP_MASK_PAGE, IDS_UNSHARP_MASK_TITLE) {}

HRESULT UnsharpMaskPage::OnConnect(IUnknown* object) {
    if (object == nullptr) return E_POINTER;
    if (FAILED(object->QueryInterface(IID_IQTZUshrpMsk, filterControl_.PutVoid()))) {
        filterControl_ = nullptr;
        return E_NOINTERFACE;
    }
    ReadSettings(filterControl_.Get(), committedSettings_);
    pageActive_ = false;
    pageSettings_ = committedSettings_;
    return S_OK;
}

HRESULT UnsharpMaskPage::OnDisconnect() {
    // Closing without Apply puts back what the filter had at connection or at the last Apply.
    if (Dirty() && filterControl_) WriteSettings(filterControl_.Get(), committedSettings_);
    // Tested after the rollback, so a disconnect without a prior successful connect answers
    // E_UNEXPECTED.
    if (!filterControl_) return E_UNEXPECTED;
    filterControl_ = nullptr;
    return S_OK;
}

HRESULT UnsharpMaskPage::OnActivate() {
    if (!filterControl_) return S_FALSE;
    HWND dialog = Window();
    // Reads the filter afresh, since its values may have changed since connection.
    // committedSettings_ stays as it was, so the rollback point does not move.
    ReadSettings(filterControl_.Get(), pageSettings_);

    for (const Row& row : kRows) {
        const int32_t value = pageSettings_[Index(row.setting)];
        if (!IsSlider(row)) {
            // Compared with zero because VARIANT_TRUE is -1, not 1.
            CheckDlgButton(dialog, row.control, value != 0 ? BST_CHECKED : BST_UNCHECKED);
            continue;
        }
        const SettingDescription& d = Describe(row.setting);
        HWND slider = Control(dialog, row.control);
        SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(d.minimum, d.maximum));
        SendMessageW(slider, TBM_SETPAGESIZE, 0, kPageSize);
        SendMessageW(slider, TBM_SETPOS, TRUE, value);
        // Setting the text sends EN_CHANGE, which reaches OnEditChanged even now. pageSettings_
        // already holds the value, so the page stays clean unless clamping alters it.
        SetDlgItemInt(dialog, row.edit, static_cast<UINT>(value), TRUE);
    }
    ApplyEnablement();
    pageActive_ = true;
    return S_OK;
}

HRESULT UnsharpMaskPage::OnDeactivate() {
    pageActive_ = false;
    return S_OK;
}

HRESULT UnsharpMaskPage::OnApplyChanges() {
    // Moves the rollback point: a later disconnect restores these values, not those read at
    // connection.
    committedSettings_ = pageSettings_;
    if (filterControl_) WriteSettings(filterControl_.Get(), committedSettings_);
    return S_OK;
}

void UnsharpMaskPage::ApplyEnablement() const {
    const bool effect = pageSettings_[Index(Setting::Enabled)] != 0;
    for (const Row& row : kRows) {
        // Skips the effect's own check box, which must stay usable to turn the effect back on.
        if (!row.gatedByEffect) continue;
        // With the effect on and the default radius checked, the radius slider, edit box and
        // labels go off, but the check box itself stays on, as its offWhenSet is null.
        const bool on = effect && (row.offWhenSet == nullptr || pageSettings_[Index(*row.offWhenSet)] == 0);
        for (const int id : {row.control, row.edit, row.less, row.more}) {
            if (id != 0) EnableWindow(Control(Window(), id), on ? TRUE : FALSE);
        }
    }
}

void UnsharpMaskPage::MarkDirty() {
    // The flag is set before the site is told, so a site that calls IsPageDirty from the
    // notification gets the new state.
    SetDirty(true);
    if (IPropertyPageSite* site = PageSite()) site->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void UnsharpMaskPage::OnCheckboxClicked(const Row& row) {
    const int32_t checked = IsDlgButtonChecked(Window(), row.control) == BST_CHECKED ? 1 : 0;
    // Stored before ApplyEnablement, which reads pageSettings_ and not the controls.
    pageSettings_[Index(row.setting)] = checked;
    WriteSetting(filterControl_.Get(), Describe(row.setting), checked);
    ApplyEnablement();
    MarkDirty();
}

void UnsharpMaskPage::OnEditChanged(const Row& row) {
    HWND dialog = Window();
    const LONG low = Describe(row.setting).minimum;
    const LONG high = Describe(row.setting).maximum;
    // GetDlgItemInt gives 0 for empty or unreadable text, which then takes the "below 1" path.
    LONG value = static_cast<LONG>(GetDlgItemInt(dialog, row.edit, nullptr, TRUE));
    // The lower test is "below 1" on every row, so an emptied amount or threshold box reads "0" again.
    const bool outside = value < 1 || value > high;
    const LONG clamped = value < 1 ? low : value > high ? high : value;
    if (outside) {
        // SetDlgItemInt sends EN_CHANGE before it returns; the flag stops that from entering this
        // handler again. With a maximum of 255, a typed 300 is replaced by 255 here.
        updatingEditText_ = true;
        SetDlgItemInt(dialog, row.edit, static_cast<UINT>(clamped), TRUE);
        updatingEditText_ = false;
    }
    SendMessageW(Control(dialog, row.control), TBM_SETPOS, TRUE, clamped);
    WriteSetting(filterControl_.Get(), Describe(row.setting), clamped);
    // Compared before the store below, so text that yields the value already held does not make
    // the page dirty.
    if (clamped != pageSettings_[Index(row.setting)]) MarkDirty();
    pageSettings_[Index(row.setting)] = clamped;
}

void UnsharpMaskPage::OnSliderMoved(const Row& row) {
    HWND dialog = Window();
    const LONG position = static_cast<LONG>(SendMessageW(Control(dialog, row.control), TBM_GETPOS, 0, 0));
    // Stored before the edit box is filled, so the nested EN_CHANGE finds the same value and only
    // repeats the write to the filter.
    pageSettings_[Index(row.setting)] = position;
    SetDlgItemInt(dialog, row.edit, static_cast<UINT>(position), TRUE);
    WriteSetting(filterControl_.Get(), Describe(row.setting), position);
    MarkDirty();
}

INT_PTR UnsharpMaskPage::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETCURSOR:
        hoverHelp_.ShowHelpFor(reinterpret_cast<HWND>(wParam), Control(window, IDC_HELP_LINE));
        // Falls through to the base handling, so the dialog manager still sets the cursor.
        break;
    case WM_COMMAND: {
        // Without the filter's interface the template's controls still react, but change nothing.
        if (!filterControl_) return TRUE;
        const int id = LOWORD(wParam);
        if (const Row* row = RowOf(id); row != nullptr && !IsSlider(*row)) {
            OnCheckboxClicked(*row);
        } else if (row != nullptr && row->edit == id) {
            // The edit box sends other notifications too, such as focus changes; only a change of
            // text by the user or by code outside the guard counts.
            if (HIWORD(wParam) == EN_CHANGE && !updatingEditText_) OnEditChanged(*row);
        }
        return TRUE;
    }
    case WM_HSCROLL:
        // lParam is the slider's window, or zero for a window's own scroll bar. pageActive_ keeps
        // scroll messages out until OnActivate has filled the controls, and again after
        // OnDeactivate.
        if (pageActive_ && filterControl_ && lParam != 0) {
            const Row* row = RowOf(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)));
            // RowOf also matches an edit box's identifier, so the window itself is compared to
            // make sure that the sender is the slider.
            if (row != nullptr && IsSlider(*row) && Control(window, row->control) == reinterpret_cast<HWND>(lParam)) {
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
