/*
 * Runs a property page with a caption and a clickable link. OnConnect first sets a default
 * caption, lets ReadCaption replace it with the connected filter's name, and only then builds the
 * link's address, because the address contains the caption. OnReceiveMessage puts the caption in
 * the dialog and sends each WM_SETCURSOR to OverLink or OffLink. Those two share the saved cursor
 * and the press flag, so that a press and a release over the link open the address.
 */
#include "AboutPage.h"

#include "ComPtr.h"
#include "PageResources.h"

#include <QTZUsMsk.h>
#include <shellapi.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr char kPortalPrefix[] = "http://www.zoltware.com/adtk/zoltportal.asp?SrcOrigin=";
constexpr char kPortalSuffix[] = "&Dest=/video-codec.htm";

// Copies at most size - 1 bytes and the terminating zero, never splitting a double-byte character.
void CopyBounded(char* target, size_t size, const char* source) {
    size_t used = 0;
    while (source[used] != '\0') {
        // A lead byte right before the terminator counts as one byte, so the scan cannot step over
        // the end.
        const size_t length = IsDBCSLeadByte(static_cast<BYTE>(source[used])) && source[used + 1] != '\0' ? 2 : 1;
        if (used + length > size - 1) break;
        used += length;
    }
    std::memcpy(target, source, used);
    target[used] = '\0';
}

bool Unreserved(unsigned char c) {
    // Plain ASCII ranges keep the answer independent of the locale.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool IsWebAddress(const char* address) {
    return std::strncmp(address, "http://", 7) == 0 || std::strncmp(address, "https://", 8) == 0;
}

}  // namespace

IUnknown* AboutPage::Create(IUnknown* outer, HRESULT* result) {
    auto* page = new (std::nothrow) AboutPage(outer);
    // The result is written only on failure; after success it keeps the caller's value.
    if (page == nullptr) {
        if (result != nullptr) *result = E_OUTOFMEMORY;
        return nullptr;
    }
    return page->InnerUnknown();
}

AboutPage::AboutPage(IUnknown* outer) : PropertyPage(outer, IDD_ABOUT_PAGE, IDS_ABOUT_TITLE) {}

void AboutPage::BuildPortalAddress(const char* caption, char (&address)[kTextSize]) {
    static const char kHex[] = "0123456789ABCDEF";
    // Space for the suffix and the terminator is set aside first. The suffix has 22 characters, so
    // room is 260 - 1 - 22 = 237; the prefix takes 54, which leaves 183 for the encoded caption.
    const size_t room = kTextSize - 1 - (sizeof kPortalSuffix - 1);
    size_t used = sizeof kPortalPrefix - 1;
    std::memcpy(address, kPortalPrefix, used);
    for (const char* c = caption; *c != '\0'; ++c) {
        // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15 below and not a
        // negative one.
        const auto code = static_cast<unsigned char>(*c);
        const size_t length = Unreserved(code) ? 1 : 3;
        if (used + length > room) break;
        if (length == 1) {
            address[used] = static_cast<char>(code);
        } else {
            address[used] = '%';
            // High digit first: a space, 0x20, becomes %20.
            address[used + 1] = kHex[code >> 4];
            address[used + 2] = kHex[code & 0x0F];
        }
        used += length;
    }
    // The full sizeof also copies the terminating zero.
    std::memcpy(address + used, kPortalSuffix, sizeof kPortalSuffix);
}

void AboutPage::ReadCaption(IUnknown* object) {
    ComPtr<IBaseFilter> filter;
    // Each early return leaves the default caption from OnConnect in place.
    if (object == nullptr || FAILED(object->QueryInterface(IID_IBaseFilter, filter.PutVoid()))) return;
    const auto names = filter.As<IFilterNameSource>(IID_IFilterNameSource);
    if (!names) return;
    BSTR name = nullptr;
    if (FAILED(names->GetFilterName(&name)) || name == nullptr) return;

    const int characters = static_cast<int>(SysStringLen(name));
    // Two bytes for each UTF-16 unit, as a double-byte code page may need, and 2 spare. Five units
    // give 12 bytes, of which the conversion is offered 11.
    const int bytes = characters * 2 + 2;
    std::unique_ptr<char[]> converted(new (std::nothrow) char[static_cast<size_t>(bytes)]);
    if (converted) {
        const int written = WideCharToMultiByte(CP_ACP, 0, name, characters, converted.get(), bytes - 1,
                                                nullptr, nullptr);
        // The conversion gets an explicit length and so adds no terminator. An empty name converts
        // to nothing and gives an empty caption, not the default.
        converted[written > 0 ? written : 0] = '\0';
        CopyBounded(captionText_, kTextSize, converted.get());
    }
    // The caller owns the returned name, so it is freed even when the buffer could not be
    // allocated.
    SysFreeString(name);
}

HRESULT AboutPage::OnConnect(IUnknown* object) {
    CopyBounded(captionText_, kTextSize, kProductCaption);
    ReadCaption(object);
    BuildPortalAddress(captionText_, portalAddress_);
    return S_OK;
}

HRESULT AboutPage::OnActivate() {
    // A new activation starts without a saved cursor or a half-finished click from the last one.
    handCursorShown_ = false;
    linkPressed_ = false;
    return S_OK;
}

void AboutPage::OpenPortal() const {
    if (!IsWebAddress(portalAddress_)) return;
    ShellExecuteA(nullptr, "open", portalAddress_, "", "", SW_SHOW);
}

INT_PTR AboutPage::OverLink(HWND window, UINT mouseMessage) {
    if (!handCursorShown_) {
        // The old cursor is saved only on the first message over the link; saving it again would
        // store the hand itself.
        savedCursor_ = SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649) /* IDC_HAND */));
        handCursorShown_ = true;
    }
    if (mouseMessage == WM_LBUTTONDOWN) {
        linkPressed_ = true;
    } else if (mouseMessage == WM_LBUTTONUP && linkPressed_) {
        // A release counts only if the press was also seen over the link, so a drag that starts
        // elsewhere opens nothing.
        linkPressed_ = false;
        OpenPortal();
    }
    // Handled: the link's own window must not put its class cursor back over the hand.
    SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
    return TRUE;
}

INT_PTR AboutPage::OffLink(HWND window, UINT mouseMessage) {
    if (handCursorShown_) {
        SetCursor(savedCursor_);
        handCursorShown_ = false;
    }
    // Leaving the link with the button held keeps the press, so coming back and releasing still
    // opens it. A release out here cancels it.
    if (mouseMessage == WM_LBUTTONUP) linkPressed_ = false;
    // The window under the pointer goes on to set its own cursor.
    SetWindowLongPtrW(window, DWLP_MSGRESULT, FALSE);
    return TRUE;
}

INT_PTR AboutPage::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW:
        SetDlgItemTextA(window, IDC_ABOUT_CAPTION, captionText_);
        return 0;
    case WM_SETCURSOR: {
        // WM_SETCURSOR carries the mouse message that caused it in the high word, which is how
        // clicks on the link are noticed.
        const UINT mouseMessage = HIWORD(lParam);
        if (reinterpret_cast<HWND>(wParam) == GetDlgItem(window, IDC_ABOUT_LINK)) {
            return OverLink(window, mouseMessage);
        }
        return OffLink(window, mouseMessage);
    }
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == GetDlgItem(window, IDC_ABOUT_LINK)) {
            return BlueStaticText(wParam);
        }
        break;
    default:
        break;
    }
    return PropertyPage::OnReceiveMessage(window, message, wParam, lParam);
}
