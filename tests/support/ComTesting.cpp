#include "ComTesting.h"

#include <cstdio>

namespace TestSupport {

namespace {
// COM for the whole test program, multithreaded like a host's streaming threads.
class ComEnvironment : public testing::Environment {
public:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
};
const testing::Environment* const g_com = testing::AddGlobalTestEnvironment(new ComEnvironment);
}  // namespace

FilterDll::FilterDll() {
    module_ = LoadLibraryW(L"QTZUsMsk.dll");
    if (module_ == nullptr) return;
    getClassObject_ = reinterpret_cast<decltype(getClassObject_)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    canUnloadNow_ = reinterpret_cast<decltype(canUnloadNow_)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
}

FilterDll::~FilterDll() {
    if (module_ != nullptr) FreeLibrary(module_);
}

HRESULT FilterDll::GetClassObject(REFCLSID classId, REFIID iid, void** out) const {
    if (getClassObject_ == nullptr) return E_UNEXPECTED;
    return getClassObject_(classId, iid, out);
}

HRESULT FilterDll::CanUnloadNow() const {
    if (canUnloadNow_ == nullptr) return E_UNEXPECTED;
    return canUnloadNow_();
}

ComPtr<IBaseFilter> FilterDll::CreateFilter() const {
    ComPtr<IClassFactory> factory;
    ComPtr<IBaseFilter> filter;
    if (SUCCEEDED(GetClassObject(CLSID_QTZUshrpMsk, IID_IClassFactory, factory.PutVoid()))) {
        factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid());
    }
    return filter;
}

const FilterDll& Dll() {
    static FilterDll dll;
    return dll;
}

void DllTest::TearDown() {
    EXPECT_HR(S_OK, Dll().CanUnloadNow()) << "an object of the DLL is still alive";
}

ULONG ReferenceCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

std::string HResultText(HRESULT hr) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

}  // namespace TestSupport
