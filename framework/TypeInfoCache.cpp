#include "TypeInfoCache.h"

#include "ModulePath.h"
#include "Unknown.h"

#include <string>

TypeInfoCache::~TypeInfoCache() {
    if (ITypeInfo* info = cached_.exchange(nullptr)) info->Release();
}

HRESULT TypeInfoCache::Get(ComPtr<ITypeInfo>& info) {
    info = nullptr;
    if (ITypeInfo* cached = cached_.load()) {
        info = ComPtr<ITypeInfo>(cached);
        return S_OK;
    }
    std::wstring path;
    HRESULT hr = ModuleFilePath(ModuleLifetime::ModuleHandle(), path);
    if (FAILED(hr)) return hr;
    ComPtr<ITypeLib> library;
    hr = LoadTypeLib(path.c_str(), library.Put());
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> loaded;
    hr = library->GetTypeInfoOfGuid(iid_, loaded.Put());
    if (FAILED(hr)) return hr;

    // The cache keeps the loaded reference; the caller gets one of its own.
    ITypeInfo* expected = nullptr;
    if (cached_.compare_exchange_strong(expected, loaded.Get())) {
        info = loaded;
        loaded.Detach();
    } else {
        info = ComPtr<ITypeInfo>(expected);
    }
    return S_OK;
}
