/*
 * Gives the page tests a host window, a page site that counts notifications, and helpers that act
 * as the user. Pages come from the DLL's class factory, and a test then activates them in the
 * shared host window. Input is sent with SendMessageW straight to the controls, so on the window's
 * own thread its effects are complete when a helper returns and no message loop is needed.
 */
#include "PageTesting.h"

#include <commctrl.h>

#include <new>

namespace PageTesting {

// The returned ComPtr keeps the site alive. The raw pointer is for reading the counters only and
// must not be used after the last reference has gone.
ComPtr<IPropertyPageSite> RecordingPageSite::Create(RecordingPageSite** site) {
    auto* created = new RecordingPageSite();
    if (site != nullptr) *site = created;
    return ComPtr<IPropertyPageSite>(created);
}

HRESULT STDMETHODCALLTYPE RecordingPageSite::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IPropertyPageSite) return Answer(static_cast<IPropertyPageSite*>(this), out);
    return ComObject::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE RecordingPageSite::OnStatusChange(DWORD flags) {
    // An exact comparison: a dirty flag combined with another one is counted under other_.
    if (flags == PROPPAGESTATUS_DIRTY) {
        ++dirty_;
    } else {
        ++other_;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingPageSite::GetLocaleID(LCID* locale) {
    if (locale == nullptr) return E_POINTER;
    *locale = LOCALE_USER_DEFAULT;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingPageSite::GetPageContainer(IUnknown** container) {
    if (container != nullptr) *container = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE RecordingPageSite::TranslateAccelerator(MSG*) {
    return S_FALSE;
}

namespace {
const wchar_t kHostClass[] = L"QtzPageTestHost";

void RegisterHostClass() {
    // A static initialiser runs once, so later calls don't try to register the same class name
    // again, which would fail.
    static const bool registered = [] {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
        windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        windowClass.lpszClassName = kHostClass;
        return RegisterClassW(&windowClass) != 0;
    }();
    (void)registered;
}
}  // namespace

HWND HostWindow::Handle() const {
    // One window serves every HostWindow object. It is created at the first call and belongs to
    // the thread that made it.
    static const HWND window = [] {
        RegisterHostClass();
        return CreateWindowExW(0, kHostClass, L"page host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 20,
                               20, 700, 500, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }();
    return window;
}

void RegisterCommonControls() {
    // ICC_BAR_CLASSES includes the trackbar. The settings dialog contains trackbars, and a dialog
    // can't be created while a control's class is unregistered.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
}

// Returns an empty pointer if either the class object or the page can't be had, so callers check
// it before use.
ComPtr<IPropertyPage> CreatePage(REFCLSID classId) {
    ComPtr<IClassFactory> factory;
    ComPtr<IPropertyPage> page;
    if (SUCCEEDED(TestSupport::Dll().GetClassObject(classId, IID_IClassFactory, factory.PutVoid()))) {
        factory->CreateInstance(nullptr, IID_IPropertyPage, page.PutVoid());
    }
    return page;
}

std::wstring WindowText(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// Selects the whole text first, so the first character typed replaces it; for an empty text,
// Backspace deletes the selection. WM_CHAR passes through the edit control's own filtering, such
// as ES_NUMBER, as real typing does.
void Type(HWND edit, const std::wstring& text) {
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    if (text.empty()) {
        SendMessageW(edit, WM_CHAR, VK_BACK, 0);
        return;
    }
    for (wchar_t c : text) SendMessageW(edit, WM_CHAR, c, 0);
}

void Click(HWND button) {
    SendMessageW(button, BM_CLICK, 0, 0);
}

// TBM_SETPOS moves the thumb without telling the parent, so the scroll message a drag would cause
// is sent by hand.
void Slide(HWND dialog, HWND slider, LONG position) {
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
    SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position), reinterpret_cast<LPARAM>(slider));
}

void PressKey(HWND control, WPARAM key) {
    SetFocus(control);
    // The focus is looked up again for the key-up, because handling the key-down may have moved
    // it.
    SendMessageW(GetFocus(), WM_KEYDOWN, key, 1);
    SendMessageW(GetFocus(), WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
}

void PointerOver(HWND window, UINT mouseMessage) {
    // No button message is sent. WM_SETCURSOR carries the mouse message in the high word of
    // lParam, and the control's default handling offers it to the parent dialog first, with the
    // control's handle in wParam.
    SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, mouseMessage));
}

StaticColours ColoursOf(HWND dialog, HWND control) {
    HDC screen = GetDC(nullptr);
    HDC context = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    // Starting values the tests don't expect, so a dialog that leaves the context alone can be
    // told from one that sets its colours.
    SetTextColor(context, RGB(1, 2, 3));
    SetBkMode(context, OPAQUE);
    const LRESULT answer =
        SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(context), reinterpret_cast<LPARAM>(control));
    StaticColours colours = {GetTextColor(context), GetBkMode(context), reinterpret_cast<HBRUSH>(answer)};
    DeleteDC(context);
    return colours;
}

}  // namespace PageTesting
