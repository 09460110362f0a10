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

}  // namespace TestSupport
