/*
 * Creates the filter through COM when the registry names an in-process server for its class, and
 * otherwise from a DLL in the program's own folder by calling its exported class-object function.
 * Create makes that choice and records it in registered_ or module_. CreateObject reads the two to
 * take further classes from the same place, so it fails until Create has set one of them.
 */
#include "FilterLoader.h"

#include "RegistryKey.h"

#include <QTZUsMsk.h>

#include <vector>

namespace {

std::wstring ClassKey() {
    wchar_t id[64] = {};
    // The braced GUID takes 38 characters and a terminator, so 64 is ample.
    StringFromGUID2(CLSID_QTZUshrpMsk, id, 64);
    return std::wstring(L"CLSID\\") + id + L"\\InprocServer32";
}

// The server path a registration wrote, or empty when the class is not registered.
std::wstring RegisteredServer() {
    RegistryKey key;
    if (FAILED(key.Open(HKEY_CLASSES_ROOT, ClassKey().c_str(), KEY_QUERY_VALUE))) return {};
    std::vector<wchar_t> value(MAX_PATH + 1, L'\0');
    // The size offered leaves out the last element, which stays zero: the registry may hold a
    // string without its terminator, and the text still ends.
    DWORD bytes = static_cast<DWORD>((value.size() - 1) * sizeof(wchar_t));
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExW(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    return value.data();
}

}  // namespace

std::wstring ProgramFolder() {
    std::vector<wchar_t> path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring folder(path.data(), length);
    // The + 1 keeps the separator: in C:\bin\tool.exe the last one is at index 6, so the first 7
    // characters, C:\bin\, are returned.
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

FilterLoader::~FilterLoader() {
    if (module_ != nullptr) FreeLibrary(module_);
}

HRESULT FilterLoader::Create(ComPtr<IBaseFilter>& filter, std::wstring& error) {
    const std::wstring server = RegisteredServer();
    if (!server.empty()) {
        registered_ = true;
        dllPath_ = server;
        // A registered server that fails is reported as it is; the DLL beside the program is not
        // tried instead.
        const HRESULT hr = CoCreateInstance(CLSID_QTZUshrpMsk, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                            filter.PutVoid());
        if (FAILED(hr)) error = L"cannot create the registered filter (" + server + L")";
        return hr;
    }

    dllPath_ = ProgramFolder() + L"QTZUsMsk.dll";
    // A later call reuses the loaded module, so the single FreeLibrary in the destructor balances
    // the single load.
    if (module_ == nullptr) module_ = LoadLibraryW(dllPath_.c_str());
    if (module_ == nullptr) {
        // Read the error before building the message, since other calls may overwrite the thread's
        // last error.
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        error = L"the filter is not registered and " + dllPath_ + L" cannot be loaded";
        return hr;
    }
    const HRESULT hr = CreateFromModule(CLSID_QTZUshrpMsk, IID_IBaseFilter, filter.PutVoid());
    // CreateFromModule returns this code when the export is missing, which gets a message of its
    // own.
    if (hr == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)) {
        error = dllPath_ + L" has no DllGetClassObject";
    } else if (FAILED(hr)) {
        error = L"cannot create the filter from " + dllPath_;
    }
    return hr;
}

HRESULT FilterLoader::CreateFromModule(REFCLSID classId, REFIID iid, void** object) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    if (getClassObject == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(classId, IID_IClassFactory, factory.PutVoid());
    // The factory is needed only for this call and is released on return; the caller owns the
    // reference in object.
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, iid, object);
    return hr;
}

HRESULT FilterLoader::CreateObject(REFCLSID classId, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (module_ != nullptr) return CreateFromModule(classId, iid, object);
    if (registered_) return CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, iid, object);
    return E_UNEXPECTED;
}
