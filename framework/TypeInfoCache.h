// The type information of one interface, loaded on first use from the type library embedded in
// this module, and kept until the owner goes.
#pragma once

#include "ComPtr.h"

#include <atomic>

class TypeInfoCache {
public:
    explicit TypeInfoCache(const IID& iid) : iid_(iid) {}
    ~TypeInfoCache();
    TypeInfoCache(const TypeInfoCache&) = delete;
    TypeInfoCache& operator=(const TypeInfoCache&) = delete;

    // A reference for the caller. A failed load is answered and tried again next time.
    HRESULT Get(ComPtr<ITypeInfo>& info);

private:
    HRESULT Load(ComPtr<ITypeInfo>& info);

    const IID& iid_;
    // Filled by one atomic exchange: of two concurrent first loads one is kept, the other released.
    std::atomic<ITypeInfo*> cached_{nullptr};
};
