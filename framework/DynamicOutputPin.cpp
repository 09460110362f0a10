#include "DynamicOutputPin.h"

DynamicOutputPin::DynamicOutputPin(BaseFilter& filter, const wchar_t* name, const wchar_t* alias)
    : PinImplements(filter, name, alias) {}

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
    ScopedLock lock(blockLock_);
    graphConfig_ = graphConfig;
    stopEvent_ = stopEvent;
}

HRESULT DynamicOutputPin::StartUsingOutputPin() {
    for (;;) {
        HANDLE stopEvent = nullptr;
        {
            ScopedLock lock(blockLock_);
            if (!blocked_ && !blockPending_) {
                ++claims_;
                return S_OK;
            }
            stopEvent = stopEvent_;
        }
        // The lower index wins when both events are signalled, so a pin that is free again is
        // preferred to giving up. Waking is not yet a claim: the loop tests the flags again, since
        // a new block may have come first.
        HANDLE events[2] = {unblocked_.Get(), stopEvent};
        const DWORD count = stopEvent != nullptr ? 2 : 1;
        const DWORD woke = WaitForMultipleObjects(count, events, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 + 1) return VFW_E_STATE_CHANGED;
        if (woke != WAIT_OBJECT_0) return E_FAIL;
    }
}

void DynamicOutputPin::StopUsingOutputPin() {
    ScopedLock lock(blockLock_);
    --claims_;
    // No claim is added while a block is pending, so the count can only fall: from two claims, the
    // first return leaves 1 and the second turns the pending block into a real one.
    if (claims_ == 0 && blockPending_) {
        blockPending_ = false;
        blocked_ = true;
        // A stored event belongs to an asynchronous caller; null means that a synchronous caller
        // waits on blockCompleted_.
        if (pendingEvent_ != nullptr) {
            SetEvent(pendingEvent_);
            pendingEvent_ = nullptr;
        } else {
            blockCompleted_.Set();
        }
    }
}

bool DynamicOutputPin::IsBlocked() {
    ScopedLock lock(blockLock_);
    return blocked_;
}

bool DynamicOutputPin::ConnectedOrBlocked() {
    ScopedLock lock(blockLock_);
    return blocked_ || blockPending_ || IsConnected();
}

// On a live connection this runs the base class's Active, not the one below, which would reset the
// stop event.
HRESULT DynamicOutputPin::CompleteConnect(IPin* pin) {
    HRESULT hr = BaseOutputPin::CompleteConnect(pin);
    if (FAILED(hr)) return hr;
    // A connection made while the filter streams (the pin is blocked then) needs its buffers now.
    if (!Filter().IsStopped()) hr = BaseOutputPin::Active();
    return hr;
}

HRESULT DynamicOutputPin::Active() {
    {
        ScopedLock lock(blockLock_);
        if (graphConfig_ == nullptr || stopEvent_ == nullptr) return E_FAIL;
    }
    return BaseOutputPin::Active();
}

HRESULT STDMETHODCALLTYPE DynamicOutputPin::Block(DWORD flags, HANDLE event) {
    if ((flags & ~static_cast<DWORD>(AM_PIN_FLOW_CONTROL_BLOCK)) != 0) return E_INVALIDARG;
    if ((flags & AM_PIN_FLOW_CONTROL_BLOCK) == 0) {
        ScopedLock lock(blockLock_);
        if (blockPending_) {
            // A block that never completed is cancelled: its caller is told, and a synchronous
            // caller stops waiting.
            if (pendingEvent_ != nullptr) {
                SetEvent(pendingEvent_);
            } else {
                blockCompleted_.Set();
            }
        }
        blockPending_ = false;
        pendingEvent_ = nullptr;
        blocked_ = false;
        unblocked_.Set();
        return S_OK;
    }

    HANDLE stopEvent = nullptr;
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
        // Clears a signal left from an earlier block, which would end this wait at once.
        blockCompleted_.Reset();
        stopEvent = stopEvent_;
    }

    // Synchronous block: wait for the deliveries in progress to finish, or for the block to be
    // cancelled, or for the filter to stop.
    HANDLE events[2] = {blockCompleted_.Get(), stopEvent};
    const DWORD count = stopEvent != nullptr ? 2 : 1;
    const DWORD woke = WaitForMultipleObjects(count, events, FALSE, INFINITE);
    ScopedLock lock(blockLock_);
    if (blocked_) return S_OK;
    // A pending block with an event was begun by another caller after this one ended, so it is
    // left alone.
    if (blockPending_ && pendingEvent_ == nullptr) {
        // Stopped while waiting: the block is withdrawn, so that nothing waits for it later.
        blockPending_ = false;
        unblocked_.Set();
    }
    return woke == WAIT_OBJECT_0 + 1 ? VFW_E_STATE_CHANGED : E_ABORT;
}
