/*
 * Looks up an interface's type information in this module's type library and, once that has
 * worked, answers from cached_. Load takes no lock, so several threads may load at once, and Get
 * turns a failed allocation into E_OUTOFMEMORY.
 */
#include "TypeInfoCache.h"

#include "ModulePath.h"
#include "Unknown.h"

#include <new>
#include <string>

TypeInfoCache::~TypeInfoCache() {
    if (ITypeInfo* info = cached_.exchange(nullptr)) info->Release();
}

HRESULT TypeInfoCache::Get(ComPtr<ITypeInfo>& info) {
    try {
        return Load(info);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT TypeInfoCache::Load(ComPtr<ITypeInfo>& info) {
    info = nullptr;
    if (ITypeInfo* cached = cached_.load()) {
        info = ComPtr<ITypeInfo>(cached);
        return S_OK;
    }
    std::wstring path;
    HRESULT hr = ModuleFilePath(ModuleLifetime::ModuleHandle(), path);
    if (FAILED(hr)) return hr;
    // LoadTypeLib takes no longer name; the short form of a long path names the same file.
    if (path.size() >= MAX_PATH) {
        const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
        std::wstring shortPath(size, L'\0');
        // The first call gives the size with the terminator, the second the length without it, so
        // success means length < size: 99 characters give 100, then 99.
        const DWORD length = size == 0 ? 0 : GetShortPathNameW(path.c_str(), &shortPath[0], size);
        if (length == 0 || length >= size) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        shortPath.resize(length);
        if (shortPath.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        path = shortPath;
    }
    ComPtr<ITypeLib> library;
    hr = LoadTypeLib(path.c_str(), library.Put());
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> loaded;
    hr = library->GetTypeInfoOfGuid(iid_, loaded.Put());
    if (FAILED(hr)) return hr;

    // The cache keeps the loaded reference; the caller gets one of its own.
    ITypeInfo* expected = nullptr;
    // When another thread was first, the exchange puts that thread's pointer into `expected`, and
    // `loaded` releases this one on return. Otherwise Detach leaves its reference to the cache.
    if (cached_.compare_exchange_strong(expected, loaded.Get())) {
        info = loaded;
        loaded.Detach();
    } else {
        info = ComPtr<ITypeInfo>(expected);
    }
    return S_OK;
}
