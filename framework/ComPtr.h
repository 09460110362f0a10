// A small owning COM pointer: a reference that is released when its owner goes.
#pragma once

#include "Platform.h"

#include <cstddef>
#include <utility>

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Shares the pointer: takes a reference of its own.
    explicit ComPtr(T* pointer) : pointer_(pointer) {
        if (pointer_ != nullptr) pointer_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.pointer_) {}
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other) {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    // Takes over a reference that the caller already holds.
    static ComPtr Adopt(T* pointer) {
        ComPtr result;
        result.pointer_ = pointer;
        return result;
    }

    void Reset() {
        if (T* old = std::exchange(pointer_, nullptr)) old->Release();
    }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(pointer_, nullptr); }
    void Swap(ComPtr& other) noexcept { std::swap(pointer_, other.pointer_); }

    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // For out-parameters: releases what is held and lends the slot.
    T** Put() {
        Reset();
        return &pointer_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    // Copies a new reference out to a caller's out-parameter.
    HRESULT CopyTo(T** out) const {
        if (out == nullptr) return E_POINTER;
        *out = pointer_;
        if (pointer_ != nullptr) pointer_->AddRef();
        return S_OK;
    }

    template <class U>
    HRESULT As(ComPtr<U>& out) const {
        if (pointer_ == nullptr) return E_POINTER;
        return pointer_->QueryInterface(__uuidof(U), out.PutVoid());
    }
    template <class U>
    ComPtr<U> As() const {
        ComPtr<U> out;
        if (pointer_ != nullptr) pointer_->QueryInterface(__uuidof(U), out.PutVoid());
        return out;
    }

    // For interfaces whose headers declare no __uuidof.
    template <class U>
    ComPtr<U> As(REFIID iid) const {
        ComPtr<U> out;
        if (pointer_ != nullptr) pointer_->QueryInterface(iid, out.PutVoid());
        return out;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.pointer_ == b.pointer_; }
    friend bool operator!=(const ComPtr& a, const ComPtr& b) { return a.pointer_ != b.pointer_; }

private:
    T* pointer_ = nullptr;
};

// Asks any COM pointer for another interface.
template <class U, class T>
ComPtr<U> QueryAs(T* pointer) {
    ComPtr<U> out;
    if (pointer != nullptr) pointer->QueryInterface(__uuidof(U), out.PutVoid());
    return out;
}
