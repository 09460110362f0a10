// IDispatch of IQTZUshrpMsk through the type library embedded in the DLL, driven by name, by
// dispatch id and from a real script.
#include "ComTesting.h"
#include "SettingsTable.h"

#include <activscp.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using TestSupport::Dll;

namespace {

// Checks the filter's automation side by reaching the same object in several ways and comparing
// the answers. The fixture holds one filter through three interfaces, so a value written through
// Invoke can be read back through the vtable and the other way round. Later tests call it from
// several threads and from a script engine, which finds the filter through a small site object.
// The last test loads a second copy of the DLL from a very long path and creates its own filter
// from that copy, independent of the fixture.
class Automation : public TestSupport::DllTest {
protected:
    void SetUp() override {
        filter_ = Dll().CreateFilter();
        ASSERT_TRUE(filter_);
        control_ = filter_.As<IQTZUshrpMsk>();
        dispatch_ = filter_.As<IDispatch>();
        ASSERT_TRUE(control_ && dispatch_);
    }
    void TearDown() override {
        dispatch_ = nullptr;
        control_ = nullptr;
        filter_ = nullptr;
        DllTest::TearDown();
    }

    // A failed lookup is recorded as a non-fatal failure and the id is returned regardless, so the
    // caller's own comparison still runs.
    DISPID IdOf(const wchar_t* name) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPID id = DISPID_UNKNOWN;
        EXPECT_HR(S_OK, dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)) << name;
        return id;
    }
    // IDispatch requires the new value of a property put to be a named argument with the id
    // DISPID_PROPERTYPUT, hence one argument and one name. The VARIANT is never cleared here, so a
    // value that owns memory stays the caller's to free.
    HRESULT Put(DISPID id, VARIANT value) {
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS parameters = {&value, &named, 1, 1};
        return dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &parameters, nullptr,
                                 nullptr, nullptr);
    }
    // Initializes `result` without clearing it first. Reusing one VARIANT for several calls is
    // fine for integers and booleans, but a string left in it would leak.
    HRESULT Get(DISPID id, VARIANT& result) {
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VariantInit(&result);
        return dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                                 nullptr);
    }

    ComPtr<IBaseFilter> filter_;
    ComPtr<IQTZUshrpMsk> control_;
    ComPtr<IDispatch> dispatch_;
};

VARIANT Long(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

TEST_F(Automation, OneTypeInfoDescribingTheDualInterface) {
    UINT count = 0;
    EXPECT_HR(S_OK, dispatch_->GetTypeInfoCount(&count));
    EXPECT_EQ(count, 1u);
    EXPECT_HR(E_POINTER, dispatch_->GetTypeInfoCount(nullptr));

    // Starts as a non-null dummy, so the null check below proves that the failing call wrote to
    // the out parameter.
    ITypeInfo* none = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_HR(TYPE_E_ELEMENTNOTFOUND, dispatch_->GetTypeInfo(1, LOCALE_USER_DEFAULT, &none));
    EXPECT_EQ(none, nullptr);
    EXPECT_HR(E_POINTER, dispatch_->GetTypeInfo(0, LOCALE_USER_DEFAULT, nullptr));

    ComPtr<ITypeInfo> info;
    ASSERT_HR(S_OK, dispatch_->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put()));
    TYPEATTR* attributes = nullptr;
    ASSERT_HR(S_OK, info->GetTypeAttr(&attributes));
    EXPECT_EQ(attributes->guid, IID_IQTZUshrpMsk);
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
    // The attributes belong to the type info and must go back to it, after their last use and
    // before `info` is released.
    info->ReleaseTypeAttr(attributes);

    ComPtr<ITypeLib> library;
    UINT index = 0;
    ASSERT_HR(S_OK, info->GetContainingTypeLib(library.Put(), &index));
    BSTR name = nullptr;
    BSTR help = nullptr;
    // Index -1 asks for the documentation of the library itself rather than of one of its types.
    // Both strings are the caller's to free.
    ASSERT_HR(S_OK, library->GetDocumentation(-1, &name, &help, nullptr, nullptr));
    EXPECT_EQ(std::wstring(name), L"QTZUsMskLib");
    EXPECT_EQ(std::wstring(help), L"ZOLT Video Unsharp Mask Filter Library");
    SysFreeString(name);
    SysFreeString(help);
    ComPtr<ITypeInfo> coclass;
    EXPECT_HR(S_OK, library->GetTypeInfoOfGuid(CLSID_QTZUshrpMsk, coclass.Put())) << "the coclass is the filter";
}

TEST_F(Automation, NamesHaveTheirDispatchIds) {
    // The last entry repeats Radius in lower case with the same id 11, since lookup by name
    // ignores case.
    const std::pair<const wchar_t*, DISPID> names[] = {
        {L"IsZOLTInputPinConnected", 1}, {L"IsZOLTOutputPinConnected", 2}, {L"InWidth", 3}, {L"InHeight", 4},
        {L"OutWidth", 5}, {L"OutHeight", 6}, {L"InBits", 7}, {L"OutBits", 8}, {L"Enabled", 9},
        {L"Threshold", 10}, {L"Radius", 11}, {L"UnsharpMask", 12}, {L"UseDefaultThreshold", 13},
        {L"UseDefaultRadius", 14}, {L"radius", 11}};
    for (const auto& [name, id] : names) EXPECT_EQ(IdOf(name), id) << std::string(name, name + wcslen(name));

    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"Sharpness")};
    DISPID id = 0;
    EXPECT_HR(DISP_E_UNKNOWNNAME, dispatch_->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id));
    // The interface identifier is not examined here.
    LPOLESTR radius[] = {const_cast<LPOLESTR>(L"Radius")};
    EXPECT_HR(S_OK, dispatch_->GetIDsOfNames(IID_IQTZUshrpMsk, radius, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(id, 11);
}

// The filter's settings table names each setting's property and dispatch id; the type library
// must agree with it.
TEST_F(Automation, TheSettingsTableAgreesWithTheTypeLibrary) {
    for (const SettingDescription& d : kSettings) {
        // The lookup checks the name against the id. The read below then goes by the table's own
        // id, so an id belonging to a property of the other type also shows up as a wrong VARIANT
        // type.
        EXPECT_EQ(IdOf(d.propertyName), d.dispatchId) << d.name;
        VARIANT value;
        VariantInit(&value);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        ASSERT_HR(S_OK, dispatch_->Invoke(static_cast<DISPID>(d.dispatchId), IID_NULL, LOCALE_USER_DEFAULT,
                                          DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr))
            << d.name;
        EXPECT_EQ(value.vt, d.IsBoolean() ? VT_BOOL : VT_I4) << d.name;
    }
}

// One round trip: `put` is written to the property `name`, and `got` is what must be read back.
struct PutCase {
    const wchar_t* name;
    LONG put;
    LONG got;
};
class AutomationPut : public Automation, public testing::WithParamInterface<PutCase> {};

TEST_P(AutomationPut, PutAndGetByNameClampLikeTheVtable) {
    // The put must succeed even when the value is out of range: writing 101 to Radius returns S_OK
    // and reads back as 100.
    const DISPID id = IdOf(GetParam().name);
    EXPECT_HR(S_OK, Put(id, Long(GetParam().put)));
    VARIANT result;
    ASSERT_HR(S_OK, Get(id, result));
    ASSERT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, GetParam().got);
}
// The cases pin the ranges from just outside each end: Radius 1 to 100, Threshold 0 to 255,
// UnsharpMask 0 to 500. Radius 37 and UnsharpMask 120 lie inside and must come back unchanged.
const PutCase kPutCases[] = {
    {L"Radius", 0, 1},      {L"Radius", 101, 100},    {L"Radius", 37, 37},     {L"Threshold", -1, 0},
    {L"Threshold", 256, 255}, {L"UnsharpMask", 501, 500}, {L"UnsharpMask", -1, 0}, {L"UnsharpMask", 120, 120},
};
INSTANTIATE_TEST_SUITE_P(Cases, AutomationPut, testing::ValuesIn(kPutCases));

TEST_F(Automation, InvokeReachesTheSameSettingsAsTheVtable) {
    EXPECT_HR(S_OK, Put(11, Long(0)));
    LONG radius = 0;
    EXPECT_HR(S_OK, control_->get_Radius(&radius));
    EXPECT_EQ(radius, 1);

    VARIANT flag;
    VariantInit(&flag);
    flag.vt = VT_BOOL;
    // Deliberately not VARIANT_TRUE, which is -1: a setter that normalized booleans would give
    // back -1 instead of 1.
    flag.boolVal = 1;
    EXPECT_HR(S_OK, Put(9, flag));
    VARIANT_BOOL enabled = 0;
    control_->get_Enabled(&enabled);
    EXPECT_EQ(enabled, 1) << "booleans are stored as given";

    control_->put_UseDefaultRadius(VARIANT_FALSE);
    VARIANT result;
    ASSERT_HR(S_OK, Get(14, result));
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);
    ASSERT_HR(S_OK, Get(1, result));
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE) << "the input pin is not connected";
    // The fixture connects no pins. The read still succeeds, and -1 in the value carries the
    // meaning "not connected".
    ASSERT_HR(S_OK, Get(3, result));
    EXPECT_EQ(result.lVal, -1) << "no width without a connection";
}

TEST_F(Automation, AnInterfaceIdentifierOtherThanNullIsRefused) {
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    // Id 11 is valid, so only the interface identifier can cause the refusal. GetIDsOfNames
    // accepts the same identifier, but Invoke must reject it and leave the result empty.
    EXPECT_HR(DISP_E_UNKNOWNINTERFACE, dispatch_->Invoke(11, IID_IQTZUshrpMsk, LOCALE_USER_DEFAULT,
                                                          DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
    EXPECT_EQ(result.vt, VT_EMPTY);
    EXPECT_HR(DISP_E_MEMBERNOTFOUND, Get(99, result));
}

TEST_F(Automation, ConcurrentFirstCallsShareOneTypeInfo) {
    constexpr int kThreads = 8;
    // Both vectors get their full size before any thread starts. Each thread writes only its own
    // slot, so no lock is needed as long as they are not resized.
    std::vector<ITypeInfo*> infos(kThreads, nullptr);
    std::vector<HRESULT> answers(kThreads, E_FAIL);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] { answers[i] = dispatch_->GetTypeInfo(0, LOCALE_USER_DEFAULT, &infos[i]); });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_HR(S_OK, answers[i]);
        EXPECT_EQ(infos[i], infos[0]) << "every caller gets the cached one";
    }
    // Each successful call handed out a reference of its own, even though the pointers are equal,
    // so each one is released.
    for (ITypeInfo* info : infos) {
        if (info != nullptr) info->Release();
    }
}

// A script site that hands the script one named object.
class ScriptSite : public IActiveScriptSite {
public:
    // Keeps `object` without adding a reference; the caller must hold it for as long as the site
    // exists.
    ScriptSite(const wchar_t* name, IDispatch* object) : name_(name), object_(object) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IActiveScriptSite) return E_NOINTERFACE;
        *out = static_cast<IActiveScriptSite*>(this);
        AddRef();
        return S_OK;
    }
    // Lives on the test's stack, outliving the engine.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetLCID(LCID*) override { return E_NOTIMPL; }
    // The engine calls this to turn the named item into an object. A request for type information
    // succeeds with a null pointer, meaning there is none to offer.
    HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) override {
        if (name_ != name) return TYPE_E_ELEMENTNOTFOUND;
        if (mask & SCRIPTINFO_IUNKNOWN) {
            if (item == nullptr) return E_POINTER;
            *item = object_;
            // This reference belongs to the engine, which releases it.
            object_->AddRef();
        }
        if (mask & SCRIPTINFO_ITYPEINFO) {
            if (info == nullptr) return E_POINTER;
            *info = nullptr;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }
    // Gathers error texts for the test's failure message. The semicolon is added even without a
    // description, so each reported error leaves a mark. The strings are ours to free, and the
    // zeroed structure makes that harmless when none were filled in.
    HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) override {
        EXCEPINFO info{};
        if (error != nullptr && SUCCEEDED(error->GetExceptionInfo(&info)) && info.bstrDescription != nullptr) {
            errors_ += info.bstrDescription;
        }
        errors_ += L";";
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }

    const std::wstring& Errors() const { return errors_; }

private:
    std::wstring name_;
    IDispatch* object_;
    std::wstring errors_;
};

const CLSID kJScript = {0xf414c260, 0x6ac0, 0x11cf, {0xb6, 0xd1, 0x00, 0xaa, 0x00, 0xbb, 0xbb, 0x58}};

// Runs on a thread of its own in a single-threaded apartment, as a scripting host does.
void RunScript(IDispatch* object, const wchar_t* code, VARIANT& result, HRESULT& answer, std::wstring& errors) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        // Declared before the engine, so it is destroyed after it. The enclosing block ends before
        // CoUninitialize, so the COM pointers are released while COM is still initialized on this
        // thread.
        ScriptSite site(L"filter", object);
        ComPtr<IActiveScript> engine;
        answer = CoCreateInstance(kJScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engine.PutVoid());
        ComPtr<IActiveScriptParse> parser;
        if (SUCCEEDED(answer)) answer = engine->QueryInterface(__uuidof(IActiveScriptParse), parser.PutVoid());
        // Each step runs only if the one before succeeded, so `answer` keeps the first failure.
        // The site must be set before the named item is used, because the engine asks the site for
        // the object.
        if (SUCCEEDED(answer)) answer = engine->SetScriptSite(&site);
        if (SUCCEEDED(answer)) answer = parser->InitNew();
        if (SUCCEEDED(answer)) answer = engine->AddNamedItem(L"filter", SCRIPTITEM_ISVISIBLE);
        if (SUCCEEDED(answer)) answer = engine->SetScriptState(SCRIPTSTATE_STARTED);
        if (SUCCEEDED(answer)) {
            // SCRIPTTEXT_ISEXPRESSION makes the engine hand back the value of the text in
            // `result`.
            answer = parser->ParseScriptText(code, nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION, &result,
                                             nullptr);
        }
        // Makes the engine let go of the site and the filter before the site leaves the stack.
        if (engine) engine->Close();
        errors = site.Errors();
    }
    CoUninitialize();
}

TEST_F(Automation, AScriptSetsAndReadsPropertiesByName) {
    VARIANT result;
    VariantInit(&result);
    HRESULT answer = E_FAIL;
    std::wstring errors;
    IDispatch* object = dispatch_.Get();
    std::thread script([&] {
        // The comma operator runs the steps in order and yields the last one. Radius 0 becomes 1,
        // UnsharpMask is then 40 + 1 = 41, and Threshold 300 becomes 255, giving "1,41,255".
        RunScript(object, L"filter.Radius = 0, filter.UnsharpMask = 40 + filter.Radius, filter.Threshold = 300, "
                          L"filter.Radius + ',' + filter.UnsharpMask + ',' + filter.Threshold",
                  result, answer, errors);
    });
    script.join();
    ASSERT_HR(S_OK, answer) << std::string(errors.begin(), errors.end());
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(result.bstrVal), L"1,41,255");
    VariantClear(&result);
    LONG amount = 0;
    control_->get_UnsharpMask(&amount);
    EXPECT_EQ(amount, 41);
}

// A copy of the DLL in a folder whose path is longer than MAX_PATH still finds its own type
// library (and registers its own path), rather than a cut-off name.
class LongModulePath : public TestSupport::DllTest {
protected:
    // Also cleans up after an assertion that failed halfway, since the members record what has
    // been made so far. The DLL is unloaded first because a loaded file cannot be deleted, and
    // folders go deepest first because only empty ones can be removed.
    void TearDown() override {
        if (copy_ != nullptr) FreeLibrary(copy_);
        if (!file_.empty()) DeleteFileW(file_.c_str());
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) RemoveDirectoryW(folder->c_str());
        DllTest::TearDown();
    }
    std::vector<std::wstring> folders_;
    std::wstring file_;
    HMODULE copy_ = nullptr;
};

TEST_F(LongModulePath, TheTypeLibraryIsLoadedFromTheFullPath) {
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(Dll().Handle(), buffer.data(), static_cast<DWORD>(buffer.size()));
    const std::wstring original(buffer.data(), length);
    wchar_t temp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    std::wstring folder = std::wstring(temp) + L"qtz-long-" + std::to_wstring(GetCurrentProcessId());
    // Each pass creates a folder and appends 61 characters, until the path has at least 300.
    // Starting from 40 characters, the loop creates folders of 40, 101, 162, 223 and 284, and the
    // one of 345 is created after it.
    while (folder.size() < MAX_PATH + 40) {
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        folders_.push_back(folder);
        folder += L"\\" + std::wstring(60, L'd');
    }
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    folders_.push_back(folder);
    file_ = folder + L"\\QTZUsMsk.dll";
    ASSERT_GT(file_.size(), static_cast<size_t>(MAX_PATH));
    ASSERT_TRUE(CopyFileW(original.c_str(), file_.c_str(), FALSE)) << GetLastError();
    copy_ = LoadLibraryW(file_.c_str());
    ASSERT_NE(copy_, nullptr) << GetLastError();
    // A different handle shows that a second module was loaded, not another reference to the
    // first.
    ASSERT_NE(copy_, Dll().Handle());

    using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(copy_, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    {
        // The block releases every object of the copy before DllCanUnloadNow is asked, which
        // answers S_OK only when none are left, and before TearDown unloads the code they run on.
        ComPtr<IClassFactory> factory;
        ASSERT_HR(S_OK, getClassObject(CLSID_QTZUshrpMsk, IID_IClassFactory, factory.PutVoid()));
        ComPtr<IDispatch> dispatch;
        ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_IDispatch, dispatch.PutVoid()));
        ComPtr<ITypeInfo> info;
        EXPECT_HR(S_OK, dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put()));
        LPOLESTR names[] = {const_cast<LPOLESTR>(L"UnsharpMask")};
        DISPID id = 0;
        EXPECT_HR(S_OK, dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
        EXPECT_EQ(id, 12);
    }
    using PlainFunction = HRESULT(STDAPICALLTYPE*)();
    auto canUnloadNow =
        reinterpret_cast<PlainFunction>(reinterpret_cast<void*>(GetProcAddress(copy_, "DllCanUnloadNow")));
    EXPECT_HR(S_OK, canUnloadNow());
}

}  // namespace
