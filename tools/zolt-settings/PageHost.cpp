/*
 * Runs a set of COM property pages inside a tab control. Each page goes through a fixed sequence:
 * site, page information, object, then activation when its tab is selected; closing undoes this in
 * reverse. The position in pages_, sizes_ and the tab control is the same index, and selected_ is
 * -1 while no page is active. Reload uses the same connect and disconnect steps to let the object
 * change while no page holds it.
 */
#include "PageHost.h"

#include <commctrl.h>

#include <new>
#include <utility>

// The frame's side of a page: the page reports changes here, and asks for the locale.
class PageHost::Site : public Implements<ComObject, IPropertyPageSite> {
public:
    explicit Site(std::function<void()> dirty) : dirty_(std::move(dirty)) {}

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IPropertyPageSite) return Answer(static_cast<IPropertyPageSite*>(this), out);
        return ComObject::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
        if ((flags & PROPPAGESTATUS_DIRTY) != 0 && dirty_) dirty_();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override {
        if (locale == nullptr) return E_POINTER;
        *locale = GetUserDefaultLCID();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override {
        if (container != nullptr) *container = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    std::function<void()> dirty_;
};

PageHost::~PageHost() {
    Close();
}

HRESULT PageHost::Open(HWND tabs, std::vector<ComPtr<IPropertyPage>> pages, IUnknown* object,
                       std::function<void()> dirty) {
    Close();
    tabs_ = tabs;
    pages_ = std::move(pages);
    object_ = ComPtr<IUnknown>(object);
    site_ = ComPtr<IPropertyPageSite>(new (std::nothrow) Site(std::move(dirty)));
    if (!site_) return E_OUTOFMEMORY;
    for (const ComPtr<IPropertyPage>& page : pages_) {
        HRESULT hr = page->SetPageSite(site_.Get());
        if (FAILED(hr)) return hr;
        PROPPAGEINFO info = {};
        info.cb = sizeof info;
        hr = page->GetPageInfo(&info);
        if (FAILED(hr)) return hr;
        std::wstring title = info.pszTitle != nullptr ? info.pszTitle : L"";
        // The page allocated these strings and the caller must free them; the title was copied
        // above because the tab still needs it. Freeing a null pointer does nothing.
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
        sizes_.push_back(info.size);
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = title.data();
        // The size was just added, so the third page gets index 2, the same as its place in
        // pages_.
        SendMessageW(tabs_, TCM_INSERTITEMW, sizes_.size() - 1, reinterpret_cast<LPARAM>(&item));
    }
    const HRESULT hr = Connect();
    if (FAILED(hr)) return hr;
    Select(0);
    return S_OK;
}

HRESULT PageHost::Connect() {
    IUnknown* objects[] = {object_.Get()};
    for (const ComPtr<IPropertyPage>& page : pages_) {
        const HRESULT hr = page->SetObjects(1, objects);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void PageHost::Disconnect() {
    // The page's window goes before its object is taken away. selected_ keeps its old value here,
    // and both callers set it to -1 afterwards.
    if (selected_ >= 0) pages_[selected_]->Deactivate();
    dialog_ = nullptr;
    for (const ComPtr<IPropertyPage>& page : pages_) page->SetObjects(0, nullptr);
}

HRESULT PageHost::Apply() {
    for (const ComPtr<IPropertyPage>& page : pages_) {
        // A clean page answers S_FALSE and is skipped. The first failure ends the loop, with
        // earlier pages already applied.
        if (page->IsPageDirty() != S_OK) continue;
        const HRESULT hr = page->Apply();
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT PageHost::Reload(const std::function<HRESULT()>& between) {
    const int selected = selected_;
    Disconnect();
    // Without this, Select would take the old page for the active one and return without
    // activating it.
    selected_ = -1;
    HRESULT hr = between ? between() : S_OK;
    const HRESULT connected = Connect();
    // A failure of `between` is the one reported, but the pages are connected again either way, so
    // the window is not left empty.
    if (SUCCEEDED(hr)) hr = connected;
    if (SUCCEEDED(connected)) Select(selected < 0 ? 0 : selected);
    return hr;
}

void PageHost::Close() {
    // pages_ also tells whether there is anything to close, which makes repeated calls harmless.
    if (pages_.empty()) return;
    Disconnect();
    for (const ComPtr<IPropertyPage>& page : pages_) page->SetPageSite(nullptr);
    pages_.clear();
    sizes_.clear();
    object_ = nullptr;
    site_ = nullptr;
    selected_ = -1;
    if (tabs_ != nullptr) SendMessageW(tabs_, TCM_DELETEALLITEMS, 0, 0);
}

RECT PageHost::PageArea() const {
    RECT area = {};
    GetClientRect(tabs_, &area);
    SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    return area;
}

void PageHost::Select(int index) {
    if (index < 0 || index >= static_cast<int>(pages_.size()) || index == selected_) return;
    if (selected_ >= 0) pages_[selected_]->Deactivate();
    dialog_ = nullptr;
    selected_ = index;
    // TCM_SETCURSEL sends no selection-change notification, so this does not lead back into
    // Select.
    SendMessageW(tabs_, TCM_SETCURSEL, index, 0);
    const RECT area = PageArea();
    // The page is a child of the tab control, so it moves and hides with it: its one dialog child.
    dialog_ = nullptr;
    if (SUCCEEDED(pages_[index]->Activate(tabs_, &area, FALSE))) {
        pages_[index]->Show(SW_SHOW);
        // #32770 is the window class of dialogs. The previous page was deactivated first, so its
        // dialog is not the one found.
        dialog_ = FindWindowExW(tabs_, nullptr, L"#32770", nullptr);
    }
}

void PageHost::Layout() {
    if (selected_ < 0) return;
    const RECT area = PageArea();
    pages_[selected_]->Move(&area);
}

SIZE PageHost::PreferredSize() const {
    SIZE largest = {0, 0};
    // Width and height are maximised separately: pages of 300x100 and 200x250 need 300x250.
    for (const SIZE& size : sizes_) {
        if (size.cx > largest.cx) largest.cx = size.cx;
        if (size.cy > largest.cy) largest.cy = size.cy;
    }
    RECT frame = {0, 0, largest.cx, largest.cy};
    // TRUE converts from display area to whole control, which moves the left and top edges below
    // zero. If 0,0,300,200 became -4,-24,304,204, the result would be 308x228.
    if (tabs_ != nullptr) SendMessageW(tabs_, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&frame));
    return {frame.right - frame.left, frame.bottom - frame.top};
}

HRESULT PageHost::TranslateAccelerator(MSG* message) {
    if (selected_ < 0) return S_FALSE;
    return pages_[selected_]->TranslateAccelerator(message);
}
