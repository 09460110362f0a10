// A fixed set of threads that run the tasks of one call to Run together with the caller
// (WorkerPool.cpp; UsableProcessors.cpp counts the processors).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace SharpenEngine {

// Processors this process may run on (its affinity), at least 1.
int32_t UsableProcessorCount();

class WorkerPool {
public:
    // worker is 0 on the calling thread and 1 to extraThreads on the pool's own: tasks given the
    // same worker never run at the same time, so they may share that worker's scratch.
    using Task = void (*)(void* context, int32_t index, int32_t worker);

    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts extra threads beside the caller's; false (and none running) if they cannot be had.
    // Threads spin before they block only when each of them, the caller's included, can have a
    // processor of its own: otherwise a spinning thread takes the processor that another needs.
    bool Start(int32_t extraThreads);
    void Stop();

    // Runs task(context, i, worker) for every i in [0, count) on the workers and the calling
    // thread, and returns when all have finished.
    void Run(int32_t count, Task task, void* context);

private:
    void WorkerLoop(int32_t worker);
    // Runs unclaimed tasks of the call numbered call as the given worker.
    void Drain(uint32_t call, int32_t worker);

    std::vector<std::thread> threads_;
    // Waking a blocked thread is slow on some systems (a server round trip per thread under Wine),
    // so workers and the caller first watch atomics for a short while, and the condition
    // variables serve only threads that have gone to sleep, counted under mutex_. The caller waits
    // for the tasks, not for the workers: one that wakes late finds nothing left to claim.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    // The call in flight (high 32 bits) and its next unclaimed task (low 32 bits). A task is
    // claimed by compare-and-swap, so a worker that read the fields of an earlier call can claim
    // nothing with them.
    std::atomic<uint64_t> next_{0};
    std::atomic<int32_t> done_{0};
    std::atomic<Task> task_{nullptr};
    std::atomic<void*> context_{nullptr};
    std::atomic<int32_t> count_{0};
    std::atomic<bool> stopping_{false};
    bool spin_ = true;
    int32_t sleepingWorkers_ = 0;  // under mutex_
    bool callerSleeping_ = false;  // under mutex_
};

}  // namespace SharpenEngine
