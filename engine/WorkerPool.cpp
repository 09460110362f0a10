#include "WorkerPool.h"

#include <new>
#include <system_error>

namespace SharpenEngine {

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Start(int32_t extraThreads) {
    Stop();
    try {
        threads_.reserve(static_cast<std::size_t>(extraThreads));
        for (int32_t i = 0; i < extraThreads; ++i) threads_.emplace_back(&WorkerPool::WorkerLoop, this);
    } catch (const std::system_error&) {
        Stop();
        return false;
    } catch (const std::bad_alloc&) {
        Stop();
        return false;
    }
    return true;
}

void WorkerPool::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
}

void WorkerPool::Drain() {
    for (int32_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) task_(context_, i);
}

void WorkerPool::WorkerLoop() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        Drain();
        std::lock_guard<std::mutex> lock(mutex_);
        if (--busy_ == 0) finished_.notify_one();
    }
}

void WorkerPool::Run(int32_t count, Task task, void* context) {
    if (threads_.empty() || count <= 1) {
        for (int32_t i = 0; i < count; ++i) task(context, i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = task;
        context_ = context;
        count_ = count;
        next_.store(0);
        busy_ = static_cast<int32_t>(threads_.size());
        ++generation_;
    }
    wake_.notify_all();
    Drain();
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return busy_ == 0; });
}

}  // namespace SharpenEngine
