// A property page built from a dialog resource: IPropertyPage, the page site, the dirty flag and the
// hooks that a page overrides.
#pragma once

#include "ComPtr.h"
#include "Unknown.h"

#include <ocidl.h>

class PropertyPage : public Implements<ComObject, IPropertyPage> {
public:
    // The dialog and the title string are resources of this module.
    PropertyPage(IUnknown* outer, int dialogId, int titleId);
    ~PropertyPage() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // IPropertyPage
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    HRESULT STDMETHODCALLTYPE Deactivate() override;
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT STDMETHODCALLTYPE Show(UINT command) override;
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
    HRESULT STDMETHODCALLTYPE IsPageDirty() override;
    HRESULT STDMETHODCALLTYPE Apply() override;
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpDirectory) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override;

protected:
    // SetObjects with one object.
    virtual HRESULT OnConnect(IUnknown* object);
    // SetObjects with none.
    virtual HRESULT OnDisconnect();
    // Activate, once the dialog exists and before it is moved and shown.
    virtual HRESULT OnActivate();
    // Deactivate, before the dialog is destroyed.
    virtual HRESULT OnDeactivate();
    // Apply, when the page is dirty and has an object and a site; success clears the dirty flag.
    virtual HRESULT OnApplyChanges();
    // Every dialog message from WM_INITDIALOG on; the answer is the dialog procedure's. This base
    // handling leaves the message to the dialog manager.
    virtual INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The answer to WM_CTLCOLORSTATIC for a static control drawn as blue text on the dialog face.
    static INT_PTR BlueStaticText(WPARAM deviceContext);

    bool Dirty() const { return dirty_; }
    void SetDirty(bool dirty) { dirty_ = dirty; }
    IPropertyPageSite* PageSite() const { return site_.Get(); }
    HWND Window() const { return window_; }

private:
    static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    const int dialogId_;
    const int titleId_;
    ComPtr<IPropertyPageSite> site_;
    HWND window_ = nullptr;
    bool dirty_ = false;
    bool objectSet_ = false;
};
