// Loads the built DLL the way a COM host does and calls its four entry points.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

namespace {

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using PlainFunction = HRESULT(STDAPICALLTYPE*)();

class DllExports : public testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA(QTZ_DLL_NAME);
        // A fatal failure here keeps the test body from running, so the tests can use module_
        // without checking it.
        ASSERT_NE(module_, nullptr) << "LoadLibrary failed: " << GetLastError();
    }
    void TearDown() override {
        // gtest runs TearDown even after a failed SetUp, so module_ may still be null here.
        if (module_ != nullptr) FreeLibrary(module_);
    }

    template <typename Function>
    Function Export(const char* name) {
        // An absent export comes back as null, so callers assert on the result before calling
        // through it. Function must match the export's real signature, because the casts discard
        // all type information.
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

    HMODULE module_ = nullptr;
};

TEST_F(DllExports, AllFourAreExportedUnderTheirPlainNames) {
    for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                             "DllUnregisterServer"}) {
        EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
    }
    // Decorated stdcall names must not leak into the export table.
    EXPECT_EQ(GetProcAddress(module_, "DllCanUnloadNow@0"), nullptr);
    EXPECT_EQ(GetProcAddress(module_, "_DllCanUnloadNow@0"), nullptr);
}

TEST_F(DllExports, ClassObjectOfAnUnknownClassIsNotAvailable) {
    auto getClassObject = Export<GetClassObjectFunction>("DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    const CLSID unknown = {0x1c2f3e4d, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa}};
    // Starts out non-null so that the null check below proves the call itself cleared the pointer
    // when it failed.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(unknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(getClassObject(unknown, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(DllExports, CanUnloadWhenNothingIsAlive) {
    auto canUnloadNow = Export<PlainFunction>("DllCanUnloadNow");
    ASSERT_NE(canUnloadNow, nullptr);
    // S_OK means that no object or lock holds the DLL; this test creates none before asking.
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// Registration itself is tested in RegistrationTest.cpp, with the registry isolated.

}  // namespace
