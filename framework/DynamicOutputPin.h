// An output pin that a downstream reconfiguration can block between deliveries (IPinFlowControl).
// Every delivery is bracketed by StartUsingOutputPin and StopUsingOutputPin; a block waits until
// no claim is left, and a claim waits while the pin is blocked, giving up when the stop event is
// signalled. While blocked, the pin may be disconnected and connected again in any filter state.
#pragma once

#include "OutputPin.h"

class DynamicOutputPin : public PinImplements<BaseOutputPin, IPinFlowControl> {
public:
    DynamicOutputPin(BaseFilter& filter, const wchar_t* name, const wchar_t* alias = nullptr);
    ~DynamicOutputPin() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // The graph's IGraphConfig (kept without a reference) and the filter's stop event, which
    // the filter alone sets and resets; the pin only waits on it.
    void SetConfigInfo(IGraphConfig* graphConfig, HANDLE stopEvent);

    // Whether construction created the pin's events.
    bool Valid() const { return unblocked_.Valid() && blockCompleted_.Valid(); }

    // A claim must not be taken by a thread that already holds one: a block pending between the
    // two would wait for the first claim while the second waits for the block.
    HRESULT StartUsingOutputPin();
    void StopUsingOutputPin();

    bool IsBlocked();
    // Whether a delivery may go on to claim the pin: it is connected, or blocked or about to be,
    // in which case a reconfiguration may be between two connections and the claim will tell.
    bool ConnectedOrBlocked();

    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT Active() override;
    // A blocked pin has no delivery in progress and starts none, so its connection may change.
    bool MayReconnectNow() override { return IsBlocked(); }

    // IPinFlowControl
    HRESULT STDMETHODCALLTYPE Block(DWORD flags, HANDLE event) override;

private:
    CriticalSection blockLock_;
    EventHandle unblocked_{true, true};
    EventHandle blockCompleted_{false, false};
    int claims_ = 0;
    bool blocked_ = false;
    bool blockPending_ = false;
    HANDLE pendingEvent_ = nullptr;
    IGraphConfig* graphConfig_ = nullptr;
    HANDLE stopEvent_ = nullptr;
};

// One claim of a dynamic output pin for a scope; released only if it was had.
class OutputPinClaim {
public:
    explicit OutputPinClaim(DynamicOutputPin& pin) : pin_(pin), result_(pin.StartUsingOutputPin()) {}
    ~OutputPinClaim() {
        if (SUCCEEDED(result_)) pin_.StopUsingOutputPin();
    }
    OutputPinClaim(const OutputPinClaim&) = delete;
    OutputPinClaim& operator=(const OutputPinClaim&) = delete;

    HRESULT Result() const { return result_; }

private:
    DynamicOutputPin& pin_;
    HRESULT result_;
};
