// The filter as a COM object: interfaces, identity, aggregation, name, pages and pins.
#include "ComTesting.h"
#include "ClassIds.h"

#include <gtest/gtest.h>

#include <string>

using TestSupport::Dll;
using TestSupport::ReferenceCount;

namespace {

// Takes filters and class objects straight from the DLL and checks how they keep the COM and
// DirectShow rules, with no media flowing. Reference counts, read before and after a call, show
// who owns what, and out pointers are often preset to a non-null value to prove that a failing
// call clears them. The later tests move on from the filter itself to aggregation by an outer
// object and to the module's count of live objects and locks, read through CanUnloadNow. Those
// last tests depend on pointers being dropped in the order shown.
class FilterIdentity : public TestSupport::DllTest {};

TEST_F(FilterIdentity, AnswersItsInterfacesAndNoOthers) {
    ComPtr<IBaseFilter> filter = Dll().CreateFilter();
    ASSERT_TRUE(filter);
    // The baseline for the whole test, taken while only the filter pointer is held.
    const ULONG before = ReferenceCount(filter.Get());
    for (const IID* iid : {&IID_IUnknown, &IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist,
                           &IID_IAMovieSetup, &IID_ISpecifyPropertyPages, &IID_IQTZUshrpMsk,
                           &IID_IDispatch, &IID_IFilterNameSource}) {
        // Declared inside the loop so that its reference is gone before the next query; otherwise
        // the count would climb and the check for before + 1 would fail on the second interface.
        ComPtr<IUnknown> answer;
        EXPECT_HR(S_OK, filter->QueryInterface(*iid, answer.PutVoid()));
        EXPECT_TRUE(answer);
        EXPECT_EQ(ReferenceCount(filter.Get()), before + 1) << "one reference per answer";
    }
    // The DirectX Transform interfaces are not implemented, so they are refused; so is the rest.
    const IID dxTransform = {0x30a5fb78, 0xe11f, 0x11d1, {0x91, 0x64, 0x00, 0x00, 0xf8, 0x75, 0x99, 0x84}};
    const IID dxBaseObject = {0x17b59b2b, 0x9cc8, 0x11d1, {0x90, 0x53, 0x00, 0xc0, 0x4f, 0xd9, 0x18, 0x9d}};
    for (const IID* iid : {&dxTransform, &dxBaseObject, &IID_IPin, &IID_IMediaSeeking,
                           &IID_IPersistStorage, &IID_IClassFactory}) {
        // Preset to a non-null value, so the null check below proves that the refused query wrote
        // the pointer.
        void* answer = reinterpret_cast<void*>(1);
        EXPECT_HR(E_NOINTERFACE, filter->QueryInterface(*iid, &answer));
        EXPECT_EQ(answer, nullptr);
    }
    EXPECT_HR(E_POINTER, filter->QueryInterface(IID_IUnknown, nullptr));
    // Neither the refused queries nor the one with a null out pointer may leave a reference
    // behind.
    EXPECT_EQ(ReferenceCount(filter.Get()), before);
}

TEST_F(FilterIdentity, RelatedInterfacesShareOnePointer) {
    ComPtr<IBaseFilter> filter = Dll().CreateFilter();
    ASSERT_TRUE(filter);
    // The control interface derives from IDispatch, so one pointer can serve both. The temporary
    // pointers are released at the end of the statement, which is fine because only addresses are
    // compared and filter keeps the object alive.
    EXPECT_EQ(filter.As<IQTZUshrpMsk>().Get(), static_cast<IQTZUshrpMsk*>(filter.As<IDispatch>().Get()));
    IUnknown* asBase = filter.Get();
    // IBaseFilter derives from IMediaFilter, and that from IPersist, so a single pointer can
    // answer for the three.
    EXPECT_EQ(static_cast<IUnknown*>(filter.As<IPersist>().Get()), asBase);
    EXPECT_EQ(static_cast<IUnknown*>(filter.As<IMediaFilter>().Get()), asBase);
    // Every interface leads back to the same IUnknown.
    ComPtr<IUnknown> identity = filter.As<IUnknown>();
    // COM requires a query for IUnknown to give the same pointer from any interface of an object;
    // clients compare identity that way.
    EXPECT_EQ(filter.As<IQTZUshrpMsk>().As<IUnknown>(), identity);
    EXPECT_EQ(filter.As<IFilterNameSource>().As<IUnknown>(), identity);
}

TEST_F(FilterIdentity, ClassIdNamePagesAndSetup) {
    ComPtr<IBaseFilter> filter = Dll().CreateFilter();
    ASSERT_TRUE(filter);
    CLSID id{};
    EXPECT_HR(S_OK, filter->GetClassID(&id));
    EXPECT_EQ(id, CLSID_QTZUshrpMsk);
    EXPECT_HR(E_POINTER, filter->GetClassID(nullptr));

    ComPtr<IFilterNameSource> names = filter.As<IFilterNameSource>();
    BSTR name = nullptr;
    EXPECT_HR(S_OK, names->GetFilterName(&name));
    EXPECT_EQ(std::wstring(name), L"ZOLT Video Unsharp Mask Filter");
    // The string belongs to the caller once GetFilterName has succeeded.
    SysFreeString(name);
    EXPECT_HR(E_POINTER, names->GetFilterName(nullptr));

    ComPtr<ISpecifyPropertyPages> pages = filter.As<ISpecifyPropertyPages>();
    CAUUID list{};
    ASSERT_HR(S_OK, pages->GetPages(&list));
    // Fatal because the next lines index the array, which the caller then frees with
    // CoTaskMemFree.
    ASSERT_EQ(list.cElems, 2u);
    EXPECT_EQ(list.pElems[0], CLSID_UnsharpMaskPage);
    EXPECT_EQ(list.pElems[1], CLSID_AboutPage);
    CoTaskMemFree(list.pElems);
    EXPECT_HR(E_POINTER, pages->GetPages(nullptr));

    ComPtr<IAMovieSetup> setup = filter.As<IAMovieSetup>();
    // S_FALSE also passes SUCCEEDED, so the exact code is compared.
    EXPECT_HR(S_FALSE, setup->Register());
    EXPECT_HR(S_FALSE, setup->Unregister());
    LPWSTR vendor = nullptr;
    EXPECT_HR(E_NOTIMPL, filter->QueryVendorInfo(&vendor));
}

TEST_F(FilterIdentity, PinsByIndexAndByName) {
    ComPtr<IBaseFilter> filter = Dll().CreateFilter();
    ASSERT_TRUE(filter);
    ComPtr<IEnumPins> pins;
    ASSERT_HR(S_OK, filter->EnumPins(pins.Put()));
    IPin* found[3] = {};
    ULONG fetched = 0;
    // Three are asked for and two exist, so the call gives S_FALSE yet still hands over two pins.
    // Their references belong to the caller, hence Adopt rather than a copy that would add
    // another.
    EXPECT_HR(S_FALSE, pins->Next(3, found, &fetched));
    ASSERT_EQ(fetched, 2u);
    ComPtr<IPin> input = ComPtr<IPin>::Adopt(found[0]);
    ComPtr<IPin> output = ComPtr<IPin>::Adopt(found[1]);

    // A pin is found by its short name or its XForm name. The match is exact: another letter case,
    // a trailing space or an empty string finds nothing.
    struct NameCase {
        const wchar_t* id;
        IPin* expected;
    } cases[] = {{L"In", input.Get()}, {L"XForm In", input.Get()}, {L"Out", output.Get()},
                 {L"XForm Out", output.Get()}, {L"in", nullptr}, {L"XForm in", nullptr},
                 {L"", nullptr}, {L"XForm Out ", nullptr}};
    for (const NameCase& c : cases) {
        // The preset value shows that FindPin clears the pointer when it finds nothing. A pin that
        // is found comes with a reference, released below.
        IPin* pin = reinterpret_cast<IPin*>(1);
        EXPECT_HR(c.expected != nullptr ? S_OK : VFW_E_NOT_FOUND, filter->FindPin(c.id, &pin));
        EXPECT_EQ(pin, c.expected);
        if (pin != nullptr) pin->Release();
    }
    EXPECT_HR(E_POINTER, filter->FindPin(L"In", nullptr));

    // The input's id differs from its name while the output's are the same. Both ids appear in the
    // table above, so what QueryId returns can be given back to FindPin.
    struct IdCase {
        IPin* pin;
        const wchar_t* id;
        const wchar_t* name;
        PIN_DIRECTION direction;
    } ids[] = {{input.Get(), L"In", L"XForm In", PINDIR_INPUT},
               {output.Get(), L"XForm Out", L"XForm Out", PINDIR_OUTPUT}};
    for (const IdCase& c : ids) {
        LPWSTR id = nullptr;
        ASSERT_HR(S_OK, c.pin->QueryId(&id));
        EXPECT_EQ(std::wstring(id), c.id);
        CoTaskMemFree(id);
        PIN_INFO info{};
        ASSERT_HR(S_OK, c.pin->QueryPinInfo(&info));
        EXPECT_EQ(std::wstring(info.achName), c.name);
        EXPECT_EQ(info.dir, c.direction);
        EXPECT_EQ(info.pFilter, filter.Get());
        // QueryPinInfo adds a reference to the filter it reports; without this release the filter
        // would outlive the test.
        info.pFilter->Release();
    }
    // A pin's references are the filter's.
    const ULONG count = ReferenceCount(filter.Get());
    input->AddRef();
    EXPECT_EQ(ReferenceCount(filter.Get()), count + 1);
    input->Release();
}

// The pin enumerator's position: Skip past the end stops there, Reset goes back, a clone starts
// where its original is and moves on its own; it keeps the filter alive.
TEST_F(FilterIdentity, PinEnumeratorSkipsResetsAndClones) {
    ComPtr<IBaseFilter> filter = Dll().CreateFilter();
    ASSERT_TRUE(filter);
    ComPtr<IEnumPins> pins;
    ASSERT_HR(S_OK, filter->EnumPins(pins.Put()));
    IPin* found[2] = {};
    EXPECT_HR(E_POINTER, pins->Next(1, nullptr, nullptr));
    // The count may be left out only when a single pin is asked for, since the caller could not
    // otherwise tell how many arrived.
    EXPECT_HR(E_INVALIDARG, pins->Next(2, found, nullptr));
    EXPECT_HR(S_OK, pins->Skip(1));
    ComPtr<IEnumPins> clone;
    ASSERT_HR(S_OK, pins->Clone(clone.Put()));
    // The original stood at position 1 when it was cloned, so the clone's first pin is the output.
    ASSERT_HR(S_OK, clone->Next(1, found, nullptr));
    ComPtr<IPin> second = ComPtr<IPin>::Adopt(found[0]);
    PIN_DIRECTION direction = PINDIR_INPUT;
    ASSERT_HR(S_OK, second->QueryDirection(&direction));
    EXPECT_EQ(direction, PINDIR_OUTPUT);
    EXPECT_HR(S_FALSE, clone->Next(1, found, nullptr));
    // The original has not moved with its clone.
    EXPECT_HR(S_FALSE, pins->Skip(2));
    // Preset to 7 so that the zero below must have been written by Next. The original was at 1,
    // and Skip(2) ran into the end at 2, leaving nothing to fetch.
    ULONG fetched = 7;
    EXPECT_HR(S_FALSE, pins->Next(1, found, &fetched));
    EXPECT_EQ(fetched, 0u);
    ASSERT_HR(S_OK, pins->Reset());
    ASSERT_HR(S_OK, pins->Next(1, found, &fetched));
    EXPECT_EQ(fetched, 1u);
    ComPtr<IPin> first = ComPtr<IPin>::Adopt(found[0]);
    ASSERT_HR(S_OK, first->QueryDirection(&direction));
    EXPECT_EQ(direction, PINDIR_INPUT);
    // From position 1, skipping none succeeds, skipping one lands exactly on the end and still
    // succeeds, and only the step beyond it gives S_FALSE.
    EXPECT_HR(S_OK, pins->Skip(0));
    EXPECT_HR(S_OK, pins->Skip(1));
    EXPECT_HR(S_FALSE, pins->Skip(1));
    // Each enumerator holds a reference on the filter.
    const ULONG count = ReferenceCount(filter.Get());
    clone = nullptr;
    EXPECT_EQ(ReferenceCount(filter.Get()), count - 1);
}

TEST_F(FilterIdentity, JoiningAGraphWithoutGraphConfigIsRefused) {
    ComPtr<IBaseFilter> filter = Dll().CreateFilter();
    ASSERT_TRUE(filter);
    // Any object that is no filter graph manager: the filter's own IFilterGraph query fails.
    class NotAGraph : public IFilterGraph {
    public:
        // Answers just IUnknown and IFilterGraph, so a query for anything further fails with
        // E_NOINTERFACE, the code JoinFilterGraph is expected to pass on.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
            *out = nullptr;
            if (iid == IID_IUnknown || iid == IID_IFilterGraph) {
                *out = this;
                return S_OK;
            }
            return E_NOINTERFACE;
        }
        // The counts are constants because the object lives on the stack and must not delete
        // itself.
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
    } notAGraph;
    EXPECT_HR(E_NOINTERFACE, filter->JoinFilterGraph(&notAGraph, L"name"));
    FILTER_INFO info{};
    ASSERT_HR(S_OK, filter->QueryFilterInfo(&info));
    // The refused join left no graph behind. That also means there is no graph reference to
    // release, which a successful QueryFilterInfo would otherwise hand over.
    EXPECT_EQ(info.pGraph, nullptr);
}

TEST_F(FilterIdentity, StopWhenStoppedAndPauseWithNothingConnected) {
    ComPtr<IBaseFilter> filter = Dll().CreateFilter();
    ASSERT_TRUE(filter);
    // Preset to a state the filter is not in, so the check proves that GetState wrote it.
    FILTER_STATE state = State_Running;
    EXPECT_HR(S_OK, filter->Stop());
    EXPECT_HR(S_OK, filter->GetState(0, &state));
    EXPECT_EQ(state, State_Stopped);
    EXPECT_HR(S_OK, filter->Pause());
    // With a timeout of 0, S_OK means that the change is already complete, not still under way.
    EXPECT_HR(S_OK, filter->GetState(0, &state));
    EXPECT_EQ(state, State_Paused);
    EXPECT_HR(S_OK, filter->Run(0));
    EXPECT_HR(S_OK, filter->GetState(0, &state));
    EXPECT_EQ(state, State_Running);
    EXPECT_HR(S_OK, filter->Stop());
}

// A minimal outer object that aggregates the filter and holds it by its inner IUnknown.
class Outer : public IUnknown {
public:
    // Only IUnknown is answered here, which makes this object the identity of the whole; other
    // queries go to the inner object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner_->QueryInterface(iid, out);
    }
    // Plain counting with no delete at zero, as the object is a local variable in the test.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override { return --count_; }

    // The inner object's own IUnknown, whose references do not go through count_.
    ComPtr<IUnknown> inner_;
    ULONG count_ = 1;
};

TEST_F(FilterIdentity, AggregatedFilterDelegatesToItsOuterObject) {
    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, Dll().GetClassObject(CLSID_QTZUshrpMsk, IID_IClassFactory, factory.PutVoid()));
    Outer outer;
    IUnknown* refused = reinterpret_cast<IUnknown*>(1);
    // A COM object being aggregated may be asked only for IUnknown at creation, because the outer
    // object needs the one interface that does not delegate. Another interface is refused and the
    // pointer cleared.
    EXPECT_HR(E_NOINTERFACE, factory->CreateInstance(&outer, IID_IBaseFilter, reinterpret_cast<void**>(&refused)));
    EXPECT_EQ(refused, nullptr);
    ASSERT_HR(S_OK, factory->CreateInstance(&outer, IID_IUnknown, outer.inner_.PutVoid()));

    ComPtr<IQTZUshrpMsk> control;
    ASSERT_HR(S_OK, outer.QueryInterface(IID_IQTZUshrpMsk, control.PutVoid()));
    // One reference from the start plus the one behind control makes 2.
    EXPECT_EQ(outer.count_, 2u) << "the interface's reference is the outer object's";
    ComPtr<IUnknown> identity;
    ASSERT_HR(S_OK, control->QueryInterface(IID_IUnknown, identity.PutVoid()));
    // Asking the inner interface for IUnknown leads to the outer object, not to inner_.
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
    identity = nullptr;
    control = nullptr;
    EXPECT_EQ(outer.count_, 1u);
    // The filter is let go last, after the count is back to 1 and no delegated reference is
    // outstanding.
    outer.inner_ = nullptr;
}

TEST_F(FilterIdentity, ClassObjectsAndUnloading) {
    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, Dll().GetClassObject(CLSID_QTZUshrpMsk, IID_IClassFactory, factory.PutVoid()));
    EXPECT_HR(S_FALSE, Dll().CanUnloadNow()) << "a class object is alive";
    ComPtr<IUnknown> unknown;
    EXPECT_HR(S_OK, Dll().GetClassObject(CLSID_QTZUshrpMsk, IID_IUnknown, unknown.PutVoid()));
    void* none = reinterpret_cast<void*>(1);
    EXPECT_HR(E_NOINTERFACE, Dll().GetClassObject(CLSID_QTZUshrpMsk, IID_IPersist, &none));
    EXPECT_EQ(none, nullptr);
    // An interface id stands in as a class id that the DLL does not serve.
    EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, Dll().GetClassObject(IID_IPersist, IID_IClassFactory, &none));
    EXPECT_HR(E_POINTER, factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr));

    ComPtr<IBaseFilter> filter;
    ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()));
    // Both class object pointers are dropped so that the filter alone keeps the module loaded in
    // the next check.
    factory = nullptr;
    unknown = nullptr;
    EXPECT_HR(S_FALSE, Dll().CanUnloadNow()) << "a filter is alive";
    filter = nullptr;
    EXPECT_HR(S_OK, Dll().CanUnloadNow());

    ASSERT_HR(S_OK, Dll().GetClassObject(CLSID_QTZUshrpMsk, IID_IClassFactory, factory.PutVoid()));
    EXPECT_HR(S_OK, factory->LockServer(TRUE));
    // With the class object gone, only the lock can make CanUnloadNow answer S_FALSE.
    factory = nullptr;
    EXPECT_HR(S_FALSE, Dll().CanUnloadNow()) << "the server is locked";
    ASSERT_HR(S_OK, Dll().GetClassObject(CLSID_QTZUshrpMsk, IID_IClassFactory, factory.PutVoid()));
    // The lock belongs to the module, so a new class object can undo it. Left in place, it would
    // keep the module from unloading in later tests.
    EXPECT_HR(S_OK, factory->LockServer(FALSE));
}

TEST(ModuleLifetime, AnUnlockWithoutALockChangesNothing) {
    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, Dll().GetClassObject(CLSID_QTZUshrpMsk, IID_IClassFactory, factory.PutVoid()));
    // If these two calls simply subtracted, the count would stand at -2, and the single lock
    // further down would bring it to -1 instead of 1.
    EXPECT_HR(S_OK, factory->LockServer(FALSE));
    EXPECT_HR(S_OK, factory->LockServer(FALSE));
    factory = nullptr;
    EXPECT_HR(S_OK, Dll().CanUnloadNow()) << "no count may go below zero";

    ASSERT_HR(S_OK, Dll().GetClassObject(CLSID_QTZUshrpMsk, IID_IClassFactory, factory.PutVoid()));
    EXPECT_HR(S_OK, factory->LockServer(TRUE));
    factory = nullptr;
    EXPECT_HR(S_FALSE, Dll().CanUnloadNow()) << "one lock is one lock, whatever came before";
    ASSERT_HR(S_OK, Dll().GetClassObject(CLSID_QTZUshrpMsk, IID_IClassFactory, factory.PutVoid()));
    // Balances the one lock above, so the module can unload again.
    EXPECT_HR(S_OK, factory->LockServer(FALSE));
    factory = nullptr;
    EXPECT_HR(S_OK, Dll().CanUnloadNow());
}

}  // namespace
