#include "DynamicOutputPin.h"

DynamicOutputPin::DynamicOutputPin(BaseFilter& filter, CriticalSection& lock, const wchar_t* name)
    : PinImplements(filter, lock, name) {}

DynamicOutputPin::~DynamicOutputPin() = default;

HRESULT STDMETHODCALLTYPE DynamicOutputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IPinFlowControl) {
        *out = static_cast<IPinFlowControl*>(this);
        AddRef();
        return S_OK;
    }
    return BaseOutputPin::NonDelegatingQueryInterface(iid, out);
}

void DynamicOutputPin::SetConfigInfo(IGraphConfig* graphConfig, HANDLE stopEvent) {
    graphConfig_ = graphConfig;
    stopEvent_ = stopEvent;
}

HRESULT DynamicOutputPin::StartUsingOutputPin() {
    for (;;) {
        {
            ScopedLock lock(blockLock_);
            if (!blocked_ && !blockPending_) {
                ++claims_;
                return S_OK;
            }
        }
        HANDLE events[2] = {unblocked_.Get(), stopEvent_};
        const DWORD count = stopEvent_ != nullptr ? 2 : 1;
        const DWORD woke = WaitForMultipleObjects(count, events, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 + 1) return VFW_E_STATE_CHANGED;
        if (woke != WAIT_OBJECT_0) return E_FAIL;
    }
}

void DynamicOutputPin::StopUsingOutputPin() {
    ScopedLock lock(blockLock_);
    --claims_;
    if (claims_ == 0 && blockPending_) {
        blockPending_ = false;
        blocked_ = true;
        if (pendingEvent_ != nullptr) {
            SetEvent(pendingEvent_);
            pendingEvent_ = nullptr;
        } else {
            blockCompleted_.Set();
        }
    }
}

HRESULT DynamicOutputPin::Active() {
    if (graphConfig_ == nullptr || stopEvent_ == nullptr) return E_FAIL;
    ResetEvent(stopEvent_);
    return BaseOutputPin::Active();
}

HRESULT DynamicOutputPin::Inactive() {
    if (stopEvent_ != nullptr) SetEvent(stopEvent_);
    return BaseOutputPin::Inactive();
}

HRESULT STDMETHODCALLTYPE DynamicOutputPin::Block(DWORD flags, HANDLE event) {
    if ((flags & ~static_cast<DWORD>(AM_PIN_FLOW_CONTROL_BLOCK)) != 0) return E_INVALIDARG;
    if ((flags & AM_PIN_FLOW_CONTROL_BLOCK) != 0) {
        {
            ScopedLock lock(blockLock_);
            if (blocked_ || blockPending_) return VFW_E_PIN_ALREADY_BLOCKED;
            unblocked_.Reset();
            if (claims_ == 0) {
                blocked_ = true;
                if (event != nullptr) SetEvent(event);
                return S_OK;
            }
            blockPending_ = true;
            pendingEvent_ = event;
            if (event != nullptr) return S_OK;
            blockCompleted_.Reset();
        }
        // Synchronous block: wait for the deliveries in progress to finish.
        WaitForSingleObject(blockCompleted_.Get(), INFINITE);
        return S_OK;
    }

    ScopedLock lock(blockLock_);
    if (blockPending_ && pendingEvent_ != nullptr) SetEvent(pendingEvent_);
    blockPending_ = false;
    pendingEvent_ = nullptr;
    blocked_ = false;
    unblocked_.Set();
    return S_OK;
}
