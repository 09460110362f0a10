// A fixed set of threads that run the tasks of one call to Run together with the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace SharpenEngine {

class WorkerPool {
public:
    using Task = void (*)(void* context, int32_t index);

    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts extra threads beside the caller's; false (and none running) if they cannot be had.
    bool Start(int32_t extraThreads);
    void Stop();

    // Runs task(context, i) for every i in [0, count) on the workers and the calling thread, and
    // returns when all have finished.
    void Run(int32_t count, Task task, void* context);

private:
    void WorkerLoop();
    void Drain();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    uint64_t generation_ = 0;
    int32_t busy_ = 0;
    bool stopping_ = false;
    Task task_ = nullptr;
    void* context_ = nullptr;
    int32_t count_ = 0;
    std::atomic<int32_t> next_{0};
};

}  // namespace SharpenEngine
