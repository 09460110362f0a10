#include "ModulePath.h"

#include <new>

HRESULT ModuleFilePath(HMODULE module, std::wstring& path) {
    // GetModuleFileName truncates without a failure on older systems, so a result that fills the
    // buffer is taken as cut off and asked for again in a larger one.
    constexpr DWORD kLongestPath = 32768;
    try {
        for (DWORD size = MAX_PATH; size <= 2 * kLongestPath; size *= 2) {
            path.assign(size, L'\0');
            SetLastError(ERROR_SUCCESS);
            const DWORD length = GetModuleFileNameW(module, &path[0], size);
            if (length == 0) {
                const DWORD error = GetLastError();
                return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
            }
            if (length < size && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
                path.resize(length);
                return S_OK;
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
}
