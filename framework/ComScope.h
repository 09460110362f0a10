// COM for the time of a scope, whatever the thread had before: uninitialised again only if this
// scope's initialisation counted.
#pragma once

#include "Platform.h"

class ComScope {
public:
    explicit ComScope(DWORD model = COINIT_APARTMENTTHREADED) : result_(CoInitializeEx(nullptr, model)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    // S_OK or S_FALSE when COM is usable; RPC_E_CHANGED_MODE when the thread already has the other
    // model, which is usable too.
    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};
