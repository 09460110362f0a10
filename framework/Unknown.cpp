#include "Unknown.h"

namespace ModuleLifetime {
namespace {
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
HINSTANCE g_module = nullptr;
}  // namespace

void SetModuleHandle(HINSTANCE module) { g_module = module; }
HINSTANCE ModuleHandle() { return g_module; }

void ObjectCreated() { ++g_objects; }
void ObjectDestroyed() { --g_objects; }
void LockServer(bool lock) {
    if (lock) {
        ++g_locks;
        return;
    }
    // An unlock without a lock is ignored, so that the count never goes below zero.
    long locks = g_locks.load();
    while (locks > 0 && !g_locks.compare_exchange_weak(locks, locks - 1)) {
    }
}
bool CanUnload() { return g_objects.load() == 0 && g_locks.load() == 0; }
long ObjectCount() { return g_objects.load(); }
}  // namespace ModuleLifetime

ComObject::ComObject(IUnknown* outer)
    : owner_(outer != nullptr ? outer : InnerUnknown()) {
    ModuleLifetime::ObjectCreated();
}

ComObject::~ComObject() {
    ModuleLifetime::ObjectDestroyed();
}

HRESULT STDMETHODCALLTYPE ComObject::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown) {
        *out = InnerUnknown();
        NonDelegatingAddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ComObject::NonDelegatingAddRef() {
    return ++references_;
}

ULONG STDMETHODCALLTYPE ComObject::NonDelegatingRelease() {
    const ULONG left = --references_;
    if (left == 0) {
        // A count of one keeps a release from the destructor's own calls from deleting twice.
        references_ = 1;
        delete this;
    }
    return left;
}
