// Reading and writing registry values in tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace TestSupport {

struct RegistryValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<unsigned char> bytes;
};

RegistryValue ReadRegistryValue(HKEY root, const wchar_t* path, const wchar_t* name);
// Creates the key when needed.
LSTATUS WriteRegistryValue(HKEY root, const wchar_t* path, const wchar_t* name, DWORD type,
                           const std::vector<unsigned char>& bytes);
bool RegistryKeyExists(HKEY root, const wchar_t* path);
// Gives the key the access list of an SDDL text ("D:P(A;OICI;KR;;;WD)": everybody may read);
// ERROR_SUCCESS, or what failed.
LSTATUS SetRegistryKeySecurity(HKEY root, const wchar_t* path, const wchar_t* sddl);

}  // namespace TestSupport
