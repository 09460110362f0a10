/*
 * Reads, writes and probes registry values and keys, and replaces the access list of a key. Each
 * function opens the key, does its one job and closes it again, so no handle outlives a call.
 */
#include "RegistryTesting.h"

#include <sddl.h>

namespace TestSupport {

RegistryValue ReadRegistryValue(HKEY root, const wchar_t* path, const wchar_t* name) {
    RegistryValue value;
    HKEY key = nullptr;
    // A key that can't be opened gives the same answer as a missing value: present stays false.
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return value;
    DWORD size = 0;
    // The first query, without a buffer, reports the size and the second fetches the data. A value
    // of no bytes still counts as present.
    if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.bytes.resize(size);
        value.present = RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &size) == ERROR_SUCCESS;
        value.bytes.resize(size);
    }
    RegCloseKey(key);
    return value;
}

LSTATUS WriteRegistryValue(HKEY root, const wchar_t* path, const wchar_t* name, DWORD type,
                           const std::vector<unsigned char>& bytes) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                     &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
    return status;
}

// False also covers a key that exists but refuses KEY_READ.
bool RegistryKeyExists(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

LSTATUS SetRegistryKeySecurity(HKEY root, const wchar_t* path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        return static_cast<LSTATUS>(GetLastError());
    }
    HKEY key = nullptr;
    // WRITE_DAC is all the change needs, so it also works on a key whose list denies reading, as
    // long as this right is granted; the owner normally has it.
    LSTATUS status = RegOpenKeyExW(root, path, 0, WRITE_DAC, &key);
    if (status == ERROR_SUCCESS) {
        // Only the access list is applied; an owner or group in the text is ignored.
        status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
        RegCloseKey(key);
    }
    // The conversion allocated the descriptor, so it is freed whether or not the key could be
    // opened.
    LocalFree(descriptor);
    return status;
}

}  // namespace TestSupport
