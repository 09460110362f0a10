// Shows the two pages for the pictures in docs/ (docs/make-screenshots.sh; not a test).
//   ShowPages frame            the platform's property frame on a live filter, both pages
//   ShowPages page settings|about   one page alone in a window of the page's own size
#include "ComPtr.h"

#include "ClassIds.h"

#include <QTZUsMsk.h>
#include <commctrl.h>
#include <ocidl.h>
#include <olectl.h>

#include <cwchar>

namespace {

// WM_QUIT is what ends the message loop in ShowPage, so closing the window lets that function go
// on to its cleanup.
LRESULT CALLBACK PageWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Returns null when the DLL or its export cannot be found. The module is left loaded, because the
// returned pointer is valid only as long as the DLL is.
GetClassObjectFunction LoadDll() {
    HMODULE dll = LoadLibraryW(L"QTZUsMsk.dll");
    if (dll == nullptr) return nullptr;
    return reinterpret_cast<GetClassObjectFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
}

// T must be the interface that iid names, since the pointer passes through void** unchecked.
// Failures show only as an empty result, which callers have to test.
template <class T>
ComPtr<T> Create(GetClassObjectFunction getClassObject, REFCLSID classId, REFIID iid) {
    ComPtr<IClassFactory> factory;
    ComPtr<T> object;
    if (SUCCEEDED(getClassObject(classId, IID_IClassFactory, factory.PutVoid()))) {
        factory->CreateInstance(nullptr, iid, object.PutVoid());
    }
    return object;
}

// The result is the program's exit code: 2 if the filter offers no property pages, 3 if it cannot
// list them, 4 if the frame fails, 0 once the user has closed it.
int ShowFrame(GetClassObjectFunction getClassObject) {
    const ComPtr<IBaseFilter> filter = Create<IBaseFilter>(getClassObject, CLSID_QTZUshrpMsk, IID_IBaseFilter);
    const ComPtr<ISpecifyPropertyPages> specify = filter.As<ISpecifyPropertyPages>();
    if (!specify) return 2;
    // The frame creates the pages by class identifier: offer the DLL's class objects to it.
    CAUUID pages = {};
    if (FAILED(specify->GetPages(&pages))) return 3;
    // A cookie of zero means not registered, so the cleanup below can skip classes whose
    // registration failed or that were not listed.
    DWORD cookies[2] = {};
    for (ULONG i = 0; i < pages.cElems && i < 2; ++i) {
        ComPtr<IClassFactory> factory;
        getClassObject(pages.pElems[i], IID_IClassFactory, factory.PutVoid());
        // With this registration COM finds the classes inside the process, without registry
        // entries for the DLL. COM holds its own reference to the factory until the class is
        // revoked, so the local pointer may go.
        CoRegisterClassObject(pages.pElems[i], factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[i]);
    }
    IUnknown* object = filter.Get();
    const HRESULT shown = OleCreatePropertyFrame(nullptr, 40, 40, L"ZOLT Video Unsharp Mask Filter", 1, &object,
                                                 pages.cElems, pages.pElems, LOCALE_USER_DEFAULT, 0, nullptr);
    for (DWORD cookie : cookies) {
        if (cookie != 0) CoRevokeClassObject(cookie);
    }
    // The list was allocated by GetPages and belongs to the caller. It is freed only here because
    // the frame reads it too.
    CoTaskMemFree(pages.pElems);
    return SUCCEEDED(shown) ? 0 : 4;
}

int ShowPage(GetClassObjectFunction getClassObject, const CLSID& pageId, const wchar_t* title) {
    const ComPtr<IBaseFilter> filter = Create<IBaseFilter>(getClassObject, CLSID_QTZUshrpMsk, IID_IBaseFilter);
    const ComPtr<IPropertyPage> page = Create<IPropertyPage>(getClassObject, pageId, IID_IPropertyPage);
    if (!filter || !page) return 2;
    PROPPAGEINFO info = {};
    if (FAILED(page->GetPageInfo(&info))) return 3;
    // The caller owns the strings in the page information; only the size is used further on.
    CoTaskMemFree(info.pszTitle);

    // The page's size is that of the client area, so the window must be larger. If
    // AdjustWindowRect turns 300 by 200 into (-3, -22, 303, 203), the window is 306 wide and 225
    // high, hence the subtractions below.
    RECT frame = {0, 0, info.size.cx, info.size.cy};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    AdjustWindowRect(&frame, style, FALSE);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = PageWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = L"QtzPageWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, title, style, 40, 40, frame.right - frame.left,
                                  frame.bottom - frame.top, nullptr, nullptr, windowClass.hInstance, nullptr);

    IUnknown* object = filter.Get();
    // The filter is connected before activation so that the controls show its values. The page
    // fills the whole client area.
    page->SetObjects(1, &object);
    RECT client = {0, 0, info.size.cx, info.size.cy};
    page->Activate(window, &client, FALSE);
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; testing for more than 0 ends the loop
    // on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    page->Deactivate();
    page->SetObjects(0, nullptr);
    DestroyWindow(window);
    return 0;
}

}  // namespace

// The trackbar class must exist before the settings dialog is created. The exit code stays 1 when
// the DLL cannot be loaded or the arguments are not understood; after "page", a word other than
// "about" shows the settings.
int wmain(int argc, wchar_t** argv) {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    OleInitialize(nullptr);
    int result = 1;
    if (GetClassObjectFunction getClassObject = LoadDll()) {
        if (argc >= 2 && std::wcscmp(argv[1], L"frame") == 0) {
            result = ShowFrame(getClassObject);
        } else if (argc >= 3 && std::wcscmp(argv[1], L"page") == 0) {
            const bool about = std::wcscmp(argv[2], L"about") == 0;
            result = ShowPage(getClassObject, about ? CLSID_AboutPage : CLSID_UnsharpMaskPage,
                              about ? L"About" : L"Unsharp Mask Settings");
        }
    }
    OleUninitialize();
    return result;
}
