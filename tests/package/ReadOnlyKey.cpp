// read-only-key: makes a key under HKEY_LOCAL_MACHINE that every account may read and none may
// write, as the machine keys are for a user without administrator rights; --remove deletes it.
// usage: read-only-key [--remove] SUBKEY
#include "RegistryTesting.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <shellapi.h>

namespace {

bool SetSecurity(const wchar_t* path, const wchar_t* sddl) {
    return TestSupport::SetRegistryKeySecurity(HKEY_LOCAL_MACHINE, path, sddl) == ERROR_SUCCESS;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    const bool remove = count == 3 && std::wcscmp(arguments[1], L"--remove") == 0;
    if (count != 2 && !remove) {
        std::fprintf(stderr, "usage: read-only-key [--remove] SUBKEY\n");
        LocalFree(arguments);
        return 2;
    }
    const wchar_t* path = arguments[count - 1];
    bool done = false;
    if (remove) {
        done = SetSecurity(path, L"D:P(A;OICI;KA;;;WD)") && RegDeleteTreeW(HKEY_LOCAL_MACHINE, path) == ERROR_SUCCESS;
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
    } else {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
            ERROR_SUCCESS) {
            RegCloseKey(key);
            done = SetSecurity(path, L"D:P(A;OICI;KR;;;WD)");
        }
    }
    LocalFree(arguments);
    if (!done) std::fprintf(stderr, "read-only-key: failed\n");
    return done ? 0 : 1;
}
