// COM object basics: the non-delegating IUnknown with aggregation, and the module's counts of live
// objects and server locks that DllCanUnloadNow answers from.
#pragma once

#include "Platform.h"

#include <atomic>

namespace ModuleLifetime {
// The DLL's own module handle, kept from process attach on.
void SetModuleHandle(HINSTANCE module);
HINSTANCE ModuleHandle();

void ObjectCreated();
void ObjectDestroyed();
void LockServer(bool lock);
bool CanUnload();
long ObjectCount();
}  // namespace ModuleLifetime

// The IUnknown that an aggregating outer object holds. Its vtable has IUnknown's layout, so a
// pointer to it serves as the inner object's IUnknown.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// Reference counting and identity of one COM object. The object's interfaces forward their
// IUnknown methods to Owner(): the outer unknown when aggregated, else the object itself.
class ComObject : public INonDelegatingUnknown {
public:
    explicit ComObject(IUnknown* outer = nullptr);
    virtual ~ComObject();
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    IUnknown* Owner() const { return owner_; }
    IUnknown* InnerUnknown() { return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this)); }

protected:
    // Hands out an interface pointer with a reference added (through the owner).
    template <class Interface>
    static HRESULT Answer(Interface* pointer, void** out) {
        *out = pointer;
        pointer->AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{0};
    IUnknown* owner_;
};

// Implements the IUnknown methods of the listed interfaces by forwarding them to the owner.
template <class Base, class... Interfaces>
class Implements : public Base, public Interfaces... {
public:
    using Base::Base;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return this->Owner()->QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return this->Owner()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return this->Owner()->Release(); }
};
