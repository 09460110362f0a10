/*
 * Runs a dialog resource as a COM property page and turns the host's calls into the overridable
 * hooks. Activate creates the dialog, and DialogProcedure keeps the page pointer in the dialog's
 * DWLP_USER slot to route later messages to OnReceiveMessage. Show, Move and TranslateAccelerator
 * work only while window_ is set, between Activate and Deactivate. Apply reaches its hook only
 * with a connected object, a site and the dirty flag set. GetPageInfo needs no live page dialog.
 */
#include "PropertyPage.h"

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

INT_PTR CALLBACK MeasuringProcedure(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

// The pixel size of a dialog template on this display: an empty, hidden copy of the dialog with the
// same font maps the template's dialog units, so the size matches what Activate will create.
bool TemplateSize(HINSTANCE module, int dialogId, SIZE& size) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(dialogId), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    if (found == nullptr) return false;
    HGLOBAL loaded = LoadResource(module, found);
    const DWORD length = SizeofResource(module, found);
    const auto* bytes = static_cast<const BYTE*>(LockResource(loaded));
    if (bytes == nullptr || length < 18) return false;

    std::vector<BYTE> copy(bytes, bytes + length);
    WORD signature = 0;
    std::memcpy(&signature, copy.data() + 2, sizeof signature);
    // An extended template has 0xFFFF in its second word and orders its header differently: style
    // at byte 12, item count at 16 and width at 22, against 0, 8 and 14 in a plain one. The length
    // check below therefore asks for 26 bytes in the extended form and 18 in the plain one.
    const bool extended = signature == 0xFFFF;
    const size_t styleAt = extended ? 12 : 0;
    const size_t countAt = extended ? 16 : 8;
    const size_t sizeAt = extended ? 22 : 14;
    if (copy.size() < sizeAt + 4) return false;

    DWORD style = 0;
    std::memcpy(&style, copy.data() + styleAt, sizeof style);
    // A child window needs a parent, and none is passed below. Clearing WS_VISIBLE keeps the
    // measuring window off the screen.
    style = (style & ~(WS_CHILD | WS_VISIBLE)) | WS_POPUP;
    std::memcpy(copy.data() + styleAt, &style, sizeof style);
    const WORD noItems = 0;
    // With a count of zero the control entries behind the header are ignored, so no control is
    // created.
    std::memcpy(copy.data() + countAt, &noItems, sizeof noItems);
    short cx = 0;
    short cy = 0;
    std::memcpy(&cx, copy.data() + sizeAt, sizeof cx);
    std::memcpy(&cy, copy.data() + sizeAt + 2, sizeof cy);

    HWND measuring = CreateDialogIndirectParamW(module, reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()),
                                                nullptr, MeasuringProcedure, 0);
    if (measuring == nullptr) return false;
    RECT rect = {0, 0, cx, cy};
    // Dialog units are quarters of the font's average character width and eighths of its height:
    // with a 6 by 13 pixel font, 200 by 80 units become 300 by 130 pixels.
    const BOOL mapped = MapDialogRect(measuring, &rect);
    DestroyWindow(measuring);
    if (!mapped) return false;
    size.cx = rect.right - rect.left;
    size.cy = rect.bottom - rect.top;
    return true;
}

}  // namespace

PropertyPage::PropertyPage(IUnknown* outer, int dialogId, int titleId)
    : Implements(outer), dialogId_(dialogId), titleId_(titleId) {}

PropertyPage::~PropertyPage() {
    // A page released while its dialog still exists must not be reached by the dialog's messages.
    if (window_ != nullptr) {
        SetWindowLongPtrW(window_, DWLP_USER, 0);
        DestroyWindow(window_);
    }
}

HRESULT STDMETHODCALLTYPE PropertyPage::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IPropertyPage) return Answer(static_cast<IPropertyPage*>(this), out);
    return ComObject::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE PropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site != nullptr && site_) return E_UNEXPECTED;
    site_ = ComPtr<IPropertyPageSite>(site);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (window_ != nullptr) return E_UNEXPECTED;
    HWND created = CreateDialogParamW(ModuleLifetime::ModuleHandle(), MAKEINTRESOURCEW(dialogId_), parent,
                                      DialogProcedure, reinterpret_cast<LPARAM>(this));
    if (created == nullptr) {
        const DWORD error = GetLastError();
        return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    window_ = created;
    const HRESULT activated = OnActivate();
    if (FAILED(activated)) {
        // A failed OnActivate undoes the creation. The slot is cleared first, so the messages sent
        // during destruction no longer reach the page.
        SetWindowLongPtrW(window_, DWLP_USER, 0);
        DestroyWindow(window_);
        window_ = nullptr;
        return activated;
    }
    if (rect != nullptr) Move(rect);
    Show(SW_SHOWNORMAL);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PropertyPage::Deactivate() {
    if (window_ == nullptr) return E_UNEXPECTED;
    OnDeactivate();
    HWND window = window_;
    // Cleared before the destruction, so Window() is already null when OnReceiveMessage gets the
    // closing messages. They still arrive, because DWLP_USER keeps the page pointer.
    window_ = nullptr;
    DestroyWindow(window);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (info == nullptr) return E_POINTER;
    HINSTANCE module = ModuleLifetime::ModuleHandle();
    wchar_t title[256] = {};
    const int length = LoadStringW(module, static_cast<UINT>(titleId_), title, 256);
    SIZE size = {};
    if (!TemplateSize(module, dialogId_, size)) return E_FAIL;

    // LoadStringW returns the length without the terminator, so a title of 7 characters takes 16
    // bytes; a string that is not found gives 0 and an empty title. The host frees the copy with
    // CoTaskMemFree.
    const size_t bytes = (static_cast<size_t>(length) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, title, bytes);

    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = copy;
    info->size = size;
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count == 0) {
        // OnDisconnect runs here whether or not an object is connected, so an override must accept
        // a call without a matching OnConnect.
        objectSet_ = false;
        return OnDisconnect();
    }
    if (objects == nullptr || objects[0] == nullptr) return E_POINTER;
    // A page shows one object.
    if (count > 1) return E_NOTIMPL;
    if (objectSet_) {
        // A new object may replace the old one without a call for none in between. The flag falls
        // before the hooks run, so a failed OnConnect leaves the page without an object and Apply
        // answers E_UNEXPECTED.
        objectSet_ = false;
        OnDisconnect();
    }
    const HRESULT connected = OnConnect(objects[0]);
    objectSet_ = SUCCEEDED(connected);
    return connected;
}

HRESULT STDMETHODCALLTYPE PropertyPage::Show(UINT command) {
    if (window_ == nullptr) return E_UNEXPECTED;
    ShowWindow(window_, static_cast<int>(command));
    InvalidateRect(window_, nullptr, TRUE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PropertyPage::Move(LPCRECT rect) {
    if (rect == nullptr) return E_POINTER;
    if (window_ == nullptr) return E_UNEXPECTED;
    MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PropertyPage::IsPageDirty() {
    return dirty_ ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE PropertyPage::Apply() {
    if (!objectSet_ || !site_) return E_UNEXPECTED;
    if (!dirty_) return S_OK;
    const HRESULT applied = OnApplyChanges();
    // A failed apply keeps the page dirty, so the host can try again.
    if (SUCCEEDED(applied)) dirty_ = false;
    return applied;
}

HRESULT STDMETHODCALLTYPE PropertyPage::Help(LPCOLESTR) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE PropertyPage::TranslateAccelerator(MSG* message) {
    if (message == nullptr) return E_POINTER;
    if (window_ == nullptr) return E_UNEXPECTED;
    // Tab and the mnemonics move between the page's controls.
    return IsDialogMessageW(window_, message) ? S_OK : S_FALSE;
}

HRESULT PropertyPage::OnConnect(IUnknown*) {
    return S_OK;
}
HRESULT PropertyPage::OnDisconnect() {
    return S_OK;
}
HRESULT PropertyPage::OnActivate() {
    return S_OK;
}
HRESULT PropertyPage::OnDeactivate() {
    return S_OK;
}
HRESULT PropertyPage::OnApplyChanges() {
    return S_OK;
}
INT_PTR PropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

INT_PTR CALLBACK PropertyPage::DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PropertyPage* page = nullptr;
    if (message == WM_INITDIALOG) {
        page = reinterpret_cast<PropertyPage*>(lParam);
        // Messages that come before WM_INITDIALOG, such as WM_SETFONT, find the slot null and are
        // answered FALSE. window_ is set here as well as in Activate, because CreateDialogParamW
        // has not returned yet and the page's WM_INITDIALOG handling may already use Window().
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        page->window_ = window;
    } else {
        page = reinterpret_cast<PropertyPage*>(GetWindowLongPtrW(window, DWLP_USER));
    }
    if (page == nullptr) return FALSE;
    return page->OnReceiveMessage(window, message, wParam, lParam);
}

INT_PTR PropertyPage::BlueStaticText(WPARAM deviceContext) {
    HDC context = reinterpret_cast<HDC>(deviceContext);
    SetTextColor(context, RGB(0, 0, 230));
    SetBkMode(context, TRANSPARENT);
    // For this message a dialog procedure returns the brush itself instead of TRUE. The system
    // owns this brush, so it must not be deleted.
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
}
