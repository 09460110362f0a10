// An output pin that a downstream reconfiguration can block between deliveries (IPinFlowControl).
// Every delivery is bracketed by StartUsingOutputPin and StopUsingOutputPin; a block waits until
// no claim is left, and a claim waits while the pin is blocked, giving up when the stop event is
// signalled.
#pragma once

#include "OutputPin.h"

class DynamicOutputPin : public PinImplements<BaseOutputPin, IPinFlowControl> {
public:
    DynamicOutputPin(BaseFilter& filter, CriticalSection& lock, const wchar_t* name);
    ~DynamicOutputPin() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // The graph's IGraphConfig (kept without a reference) and the filter's stop event.
    void SetConfigInfo(IGraphConfig* graphConfig, HANDLE stopEvent);

    // Whether construction created the pin's events.
    bool Valid() const { return unblocked_.Valid() && blockCompleted_.Valid(); }

    HRESULT StartUsingOutputPin();
    void StopUsingOutputPin();

    HRESULT Active() override;
    HRESULT Inactive() override;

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
