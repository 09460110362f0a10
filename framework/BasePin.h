// A pin of a BaseFilter: the connection protocol, the connection type, segments and quality sink.
// A pin's references are its filter's; its QueryInterface is its own.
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
    BasePin(BaseFilter& filter, CriticalSection& lock, const wchar_t* name, PIN_DIRECTION direction);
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

    bool IsConnected() const { return connected_ != nullptr; }
    // The connected pin; holds no reference for the caller.
    IPin* Peer() const { return connected_.Get(); }
    const AM_MEDIA_TYPE& ConnectionType() const { return type_.Get(); }
    const wchar_t* Name() const { return name_.c_str(); }
    PIN_DIRECTION Direction() const { return direction_; }
    BaseFilter& Filter() const { return filter_; }
    CriticalSection& PinLock() const { return lock_; }
    IQualityControl* QualitySink() const { return qualitySink_; }

protected:
    // Creates a task-memory copy of a string for the caller.
    static HRESULT CopyString(const std::wstring& text, LPWSTR* out);

private:
    HRESULT AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE& type);
    HRESULT TryTypesOf(IPin* source, IPin* receivePin, const AM_MEDIA_TYPE* partial);

    BaseFilter& filter_;
    CriticalSection& lock_;
    std::wstring name_;
    PIN_DIRECTION direction_;
    ComPtr<IPin> connected_;
    MediaType type_;
    REFERENCE_TIME segmentStart_ = 0;
    REFERENCE_TIME segmentStop_ = 0;
    double segmentRate_ = 1.0;
    IQualityControl* qualitySink_ = nullptr;  // not counted, as the interface contract says
};
