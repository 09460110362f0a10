// A re-entrant lock and its scoped holder.
#pragma once

#include "Platform.h"

// Re-entry is counted by Windows: a thread that calls Lock twice must call Unlock twice before
// another thread gets in.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    // A CRITICAL_SECTION must stay at the address where it was initialised, so copies are ruled
    // out.
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Lock() { EnterCriticalSection(&section_); }
    void Unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

class ScopedLock {
public:
    explicit ScopedLock(CriticalSection& lock) : lock_(lock) { lock_.Lock(); }
    ~ScopedLock() { lock_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    // Held by reference, so the lock must outlive the holder.
    CriticalSection& lock_;
};

// A Win32 event handle, closed with its owner.
class EventHandle {
public:
    // With manualReset the event stays signalled until Reset; without it, one released waiter
    // clears it. Creation can fail, which Valid reports.
    EventHandle(bool manualReset, bool signalled)
        : handle_(CreateEventW(nullptr, manualReset, signalled, nullptr)) {}
    ~EventHandle() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr; }
    void Set() { SetEvent(handle_); }
    void Reset() { ResetEvent(handle_); }

private:
    HANDLE handle_;
};
