// Shared pieces of the property-page tests: a page site that records what the page tells it, a host
// window to activate pages into, pages made through the DLL's class factory, and the user's input
// sent to the page's real controls.
#pragma once

#include "ComTesting.h"
#include "Unknown.h"

#include <ocidl.h>

#include <string>
#include <vector>

namespace PageTesting {

// The frame's side of a page: counts the status changes the page reports.
class RecordingPageSite : public Implements<ComObject, IPropertyPageSite> {
public:
    static ComPtr<IPropertyPageSite> Create(RecordingPageSite** site);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override;
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override;

    int DirtyNotifications() const { return dirty_; }
    int OtherNotifications() const { return other_; }

private:
    RecordingPageSite() = default;
    int dirty_ = 0;
    int other_ = 0;
};

// The top-level window that pages are activated into. One for the whole test program: under Wine
// without a window manager, hiding or destroying a top-level window waits for the X server.
class HostWindow {
public:
    HWND Handle() const;
    // The page's dialog: the host's only child while a page is active.
    HWND PageDialog() const { return GetWindow(Handle(), GW_CHILD); }
};

// Registers the trackbar class, as a host process must before it shows the settings page.
void RegisterCommonControls();

// A page of the DLL through DllGetClassObject and IClassFactory.
ComPtr<IPropertyPage> CreatePage(REFCLSID classId);

std::wstring WindowText(HWND window);
// Replaces the box's text by typing: select all, then one WM_CHAR per character (empty clears it).
void Type(HWND edit, const std::wstring& text);
// A mouse click on a button, through the control's own click handling.
void Click(HWND button);
// Moves a slider as a drag does: the new position, then the scroll notification to the page.
void Slide(HWND dialog, HWND slider, LONG position);
// A key pressed and released on the focused control.
void PressKey(HWND control, WPARAM key);
// The pointer over a control, as the window manager reports it: WM_SETCURSOR to that window.
void PointerOver(HWND window, UINT mouseMessage = WM_MOUSEMOVE);

struct StaticColours {
    COLORREF text;
    int backgroundMode;
    HBRUSH brush;
};
// What the dialog answers for WM_CTLCOLORSTATIC of one of its controls.
StaticColours ColoursOf(HWND dialog, HWND control);

}  // namespace PageTesting
