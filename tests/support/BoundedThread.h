// A test thread that must end within a time limit. One that does not is a hang, and the program
// cannot go on safely with it (the thread uses the test's objects), so the program ends there,
// with the failure reported, rather than waiting for the test runner's time limit.
#pragma once

#include "CriticalSection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>

namespace TestSupport {

class BoundedThread {
public:
    explicit BoundedThread(std::function<void()> body)
        : thread_([this, body = std::move(body)] {
              body();
              done_.Set();
          }) {}
    ~BoundedThread() {
        if (thread_.joinable()) Finish("a test thread", 10000);
    }
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;

    bool Done() const { return WaitForSingleObject(done_.Get(), 0) == WAIT_OBJECT_0; }
    // Waits a while for the thread to end, and says whether it did (WAIT_OBJECT_0).
    DWORD Wait(DWORD milliseconds) const { return WaitForSingleObject(done_.Get(), milliseconds); }
    void Finish(const char* what, DWORD milliseconds) {
        if (WaitForSingleObject(done_.Get(), milliseconds) != WAIT_OBJECT_0) {
            ADD_FAILURE() << what << " did not end within " << milliseconds << " ms";
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        thread_.join();
    }

private:
    EventHandle done_{true, false};
    std::thread thread_;
};

}  // namespace TestSupport
