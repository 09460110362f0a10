// Shared pieces of the tests that run the DLL under Wine: COM for the test program, the DLL loaded
// the way a host loads it, and a few GUIDs that the platform headers leave undeclared.
#pragma once

#include "ComPtr.h"

#include <QTZUsMsk.h>
#include <gtest/gtest.h>

EXTERN_C const CLSID CLSID_SampleGrabber;
EXTERN_C const CLSID CLSID_NullRenderer;

namespace TestSupport {

// QTZUsMsk.dll from the test program's folder, through its exported entry points only.
class FilterDll {
public:
    FilterDll();
    ~FilterDll();
    FilterDll(const FilterDll&) = delete;
    FilterDll& operator=(const FilterDll&) = delete;

    HRESULT GetClassObject(REFCLSID classId, REFIID iid, void** out) const;
    HRESULT CanUnloadNow() const;
    // A new filter through the class factory, as its IBaseFilter.
    ComPtr<IBaseFilter> CreateFilter() const;
    HMODULE Handle() const { return module_; }

private:
    HMODULE module_ = nullptr;
    HRESULT(STDAPICALLTYPE* getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow_)() = nullptr;
};

// The DLL for the whole test program (loaded once; tests end by checking it can unload).
const FilterDll& Dll();

// A test fixture that checks, at its end, that the test left no object of the DLL alive.
class DllTest : public testing::Test {
protected:
    void TearDown() override;
};

// HKEY_LOCAL_MACHINE of a test program that links this is a private key of its own, emptied before
// every test. These reach past that redirection: HKEY_LOCAL_MACHINE\SOFTWARE as it really is (for
// what another process wrote), and whether the redirection is in place.
HKEY RealMachineSoftware();
bool MachineKeyIsPrivate();

// The reference count an object has now (AddRef and Release once).
ULONG ReferenceCount(IUnknown* object);

std::string HResultText(HRESULT hr);

}  // namespace TestSupport

#define EXPECT_HR(expected, actual) EXPECT_EQ(TestSupport::HResultText(expected), TestSupport::HResultText(actual))
#define ASSERT_HR(expected, actual) ASSERT_EQ(TestSupport::HResultText(expected), TestSupport::HResultText(actual))
