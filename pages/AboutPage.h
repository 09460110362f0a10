// The About page: the library's icon, the connected filter's name as the caption, and a link to the
// maker's web portal.
#pragma once

#include "PropertyPage.h"

#include <cstddef>

class AboutPage : public PropertyPage {
public:
    // The class factory's creation function: the new page's non-delegating IUnknown, or null.
    static IUnknown* Create(IUnknown* outer, HRESULT* result);

    static constexpr const char* kProductCaption = "ZOLT Multimedia Processor";
    static constexpr size_t kTextSize = 260;

    // The portal address with the caption as the origin of the visit, percent-encoded, into a buffer of
    // kTextSize bytes. A caption too long for the buffer is cut at a whole encoded character.
    static void BuildPortalAddress(const char* caption, char (&address)[kTextSize]);

protected:
    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnActivate() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    explicit AboutPage(IUnknown* outer);

    void ReadCaption(IUnknown* object);
    INT_PTR OverLink(HWND window, UINT mouseMessage);
    INT_PTR OffLink(HWND window, UINT mouseMessage);
    void OpenPortal() const;

    HCURSOR savedCursor_ = nullptr;
    bool handCursorShown_ = false;
    bool linkPressed_ = false;
    char captionText_[kTextSize] = {};
    char portalAddress_[kTextSize] = {};
};
