/*
 * Opens, creates and closes registry keys, and turns Win32 status codes into HRESULTs.
 */
#include "RegistryKey.h"

HRESULT Win32Result(LSTATUS status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

HRESULT RegistryKey::Open(HKEY parent, const wchar_t* path, REGSAM access) {
    Close();
    return Win32Result(RegOpenKeyExW(parent, path, 0, access, &key_));
}

HRESULT RegistryKey::Create(HKEY parent, const wchar_t* path, REGSAM access) {
    Close();
    return Win32Result(
        RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key_, nullptr));
}

void RegistryKey::Close() {
    if (key_ != nullptr) RegCloseKey(key_);
    // Cleared so that a second Close, or the destructor after one, does not close the handle
    // again.
    key_ = nullptr;
}
