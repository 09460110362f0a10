// A pin of a BaseFilter: the connection protocol, the connection type, segments and quality sink.
// A pin's references are its filter's; its QueryInterface is its own. Its lock is the filter's
// state lock; the connection type also has a lock of its own, taken last, so that it can be read
// and replaced by threads that must not take the state lock (a streaming thread, a control read).
#pragma once

#include "BaseFilter.h"
#include "ComPtr.h"
#include "CriticalSection.h"
#include "MediaType.h"
#include "Unknown.h"

#include <string>

// Implements the IUnknown methods of a pin's interfaces: queries stay on the pin, counts go to
// the filter.
template <class Base, class... Interfaces>
class PinImplements : public Base, public Interfaces... {
public:
    using Base::Base;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return this->NonDelegatingQueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return this->FilterOwner()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return this->FilterOwner()->Release(); }
};

// What every pin shares below its interfaces: the filter whose count it uses, and its place in
// the module's object count.
class BasePinCore {
public:
    explicit BasePinCore(IUnknown* filterOwner);
    virtual ~BasePinCore();
    BasePinCore(const BasePinCore&) = delete;
    BasePinCore& operator=(const BasePinCore&) = delete;

    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
    IUnknown* FilterOwner() const { return filterOwner_; }

private:
    IUnknown* filterOwner_;
};

class BasePin : public PinImplements<BasePinCore, IPin, IQualityControl> {
public:
    // `alias`, if given, is a second identifier that FindPin accepts, tried before the name.
    BasePin(BaseFilter& filter, const wchar_t* name, PIN_DIRECTION direction, const wchar_t* alias = nullptr);
    ~BasePin() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // Hooks of the connection protocol.
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE& type);
    virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE& type);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT CompleteConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    // State changes of the filter, for connected pins.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME start);
    // Whether the pin may connect and disconnect while the filter is not stopped; by default never.
    virtual bool MayReconnectNow() { return false; }

    // IPin
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // IQualityControl
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;
    HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) override;

    // Both read under the connection-type lock, which guards every change of the connection, so
    // that any thread may ask; the peer comes with a reference, since it may be let go meanwhile.
    bool IsConnected() const;
    ComPtr<IPin> ConnectedPeer() const;
    // The connection type by reference, for the threads that hold the state lock and so exclude
    // every change of it but ReplaceConnectionType; use CopyConnectionType everywhere else.
    const AM_MEDIA_TYPE& ConnectionType() const { return type_.Get(); }
    // A copy of the connection type: empty (and S_FALSE) while unconnected.
    HRESULT CopyConnectionType(MediaType& copy) const;
    // Replaces the type of an existing connection (a format change while streaming); the old
    // type stays if the copy fails. TakeConnectionType moves `type` in and cannot fail but for
    // a pin that is not connected, when `type` is left as it was.
    HRESULT ReplaceConnectionType(const AM_MEDIA_TYPE& type);
    HRESULT TakeConnectionType(MediaType& type);
    // Whether `id` is this pin's alias or its name, compared exactly.
    bool AnswersTo(const wchar_t* id) const;
    const wchar_t* Name() const { return name_.c_str(); }
    BaseFilter& Filter() const { return filter_; }
    CriticalSection& PinLock() const { return lock_; }
    IQualityControl* QualitySink() const { return qualitySink_; }

protected:
    // Creates a task-memory copy of a string for the caller.
    static HRESULT CopyString(const std::wstring& text, LPWSTR* out);

private:
    HRESULT AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE& type);
    HRESULT TryTypesOf(IPin* source, IPin* receivePin, const AM_MEDIA_TYPE* partial);
    // Whether connections may change now: a stopped filter, or a pin that allows it.
    bool ConnectionMayChange();
    void SetConnection(IPin* peer);
    void ClearConnection();

    BaseFilter& filter_;
    CriticalSection& lock_;
    mutable CriticalSection typeLock_;
    std::wstring name_;
    std::wstring alias_;
    PIN_DIRECTION direction_;
    ComPtr<IPin> connected_;
    MediaType type_;
    IQualityControl* qualitySink_ = nullptr;  // not counted, as the interface contract says
};
