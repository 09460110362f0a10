// The filter's own property pages in a panel of this window: one page site for them, a tab for
// each, the active one shown in the panel's client area below the tabs.
#pragma once

#include "ComPtr.h"
#include "Unknown.h"

#include <ocidl.h>

#include <functional>
#include <string>
#include <vector>

class PageHost {
public:
    PageHost() = default;
    ~PageHost();
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    // Shows `pages` (already created) for `object` in `tabs`, a tab control; the first one active.
    // `dirty` runs when a page reports a change.
    HRESULT Open(HWND tabs, std::vector<ComPtr<IPropertyPage>> pages, IUnknown* object, std::function<void()> dirty);
    // Each page takes its current values as the ones to keep (the filter's own page then no longer
    // puts back the values it had when it was connected).
    HRESULT Apply();
    // Lets every page go: deactivated, its object and its site taken away.
    void Close();
    // Lets the pages go from the object, runs `between` (which may change the object), then
    // connects them again, so that they show what it holds now.
    HRESULT Reload(const std::function<HRESULT()>& between);

    void Select(int index);
    int Selected() const { return selected_; }
    // Places the active page in the tab control's display area.
    void Layout();
    // The size that holds the largest page and the tabs, in pixels.
    SIZE PreferredSize() const;
    // The active page's dialog, or none.
    HWND ActiveDialog() const { return dialog_; }
    // Gives the active page the keyboard message first: S_OK when it took it.
    HRESULT TranslateAccelerator(MSG* message);

private:
    class Site;
    HRESULT Connect();
    void Disconnect();
    RECT PageArea() const;

    HWND tabs_ = nullptr;
    std::vector<ComPtr<IPropertyPage>> pages_;
    std::vector<SIZE> sizes_;
    ComPtr<IUnknown> object_;
    ComPtr<IPropertyPageSite> site_;
    int selected_ = -1;
    HWND dialog_ = nullptr;  // found once a page is active: the window's keys ask for it each message
};
