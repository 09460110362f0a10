// An open registry key, closed with its owner, and the HRESULT of a registry call.
#pragma once

#include "Platform.h"

HRESULT Win32Result(LSTATUS status);

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    HRESULT Open(HKEY parent, const wchar_t* path, REGSAM access);
    // Opens the key, making it and any missing parents first.
    HRESULT Create(HKEY parent, const wchar_t* path, REGSAM access = KEY_ALL_ACCESS);
    void Close();

    HKEY Get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

private:
    HKEY key_ = nullptr;
};
