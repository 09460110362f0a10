/*
 * Prepares the process for tests of the DLL and gives them access to its exports. Static
 * initialisers register an environment and a listener with googletest, so linking this code is
 * enough to redirect HKEY_LOCAL_MACHINE and start COM before the first test. Dll() loads the
 * library on first use and keeps it until the program exits. Fixtures must release their objects
 * before DllTest::TearDown, which asks the DLL whether it can unload.
 */
#include "ComTesting.h"

#include <cstdio>
#include <string>

namespace TestSupport {

namespace {
HKEY g_realMachineSoftware = nullptr;
HKEY g_privateMachine = nullptr;

// Every filter that goes saves its settings under HKEY_LOCAL_MACHINE. So that no test sees what
// another left there, this program's HKEY_LOCAL_MACHINE (the DLL's too: it is the same process) is
// a private key of its own, emptied before every test and removed at the end.
class PrivateMachineKey : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        // A null subkey deletes the contents but keeps the key itself, so the handle and the
        // redirection stay valid.
        if (g_privateMachine != nullptr) RegDeleteTreeW(g_privateMachine, nullptr);
    }
};

// The process id keeps test programs that run at the same time apart.
std::wstring PrivateKeyPath() {
    return L"Software\\QTZUsMsk tests\\" + std::to_wstring(GetCurrentProcessId());
}

// COM for the whole test program, multithreaded like a host's streaming threads.
class ComEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // Opened before the redirection: afterwards the same call would lead into the private key.
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS, &g_realMachineSoftware);
        if (RegCreateKeyExW(HKEY_CURRENT_USER, PrivateKeyPath().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &g_privateMachine, nullptr) == ERROR_SUCCESS) {
            RegOverridePredefKey(HKEY_LOCAL_MACHINE, g_privateMachine);
        }
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    void TearDown() override {
        CoUninitialize();
        // The redirection ends before its key is closed and deleted.
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        if (g_privateMachine != nullptr) {
            RegCloseKey(g_privateMachine);
            g_privateMachine = nullptr;
            RegDeleteTreeW(HKEY_CURRENT_USER, PrivateKeyPath().c_str());
        }
        if (g_realMachineSoftware != nullptr) RegCloseKey(g_realMachineSoftware);
        g_realMachineSoftware = nullptr;
    }
};
const testing::Environment* const g_com = testing::AddGlobalTestEnvironment(new ComEnvironment);
const bool g_listening = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new PrivateMachineKey);
    return true;
}();
}  // namespace

HKEY RealMachineSoftware() { return g_realMachineSoftware; }
bool MachineKeyIsPrivate() { return g_privateMachine != nullptr; }

// If loading fails the pointers stay null and the calls return E_UNEXPECTED, so tests fail instead
// of crashing.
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

// Release returns the count left after it: 2 goes to 3 and back, giving 2.
ULONG ReferenceCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

std::string HResultText(HRESULT hr) {
    char text[32];
    // Fixed width, so S_FALSE reads 0x00000001.
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

}  // namespace TestSupport
