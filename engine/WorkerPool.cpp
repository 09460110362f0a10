// The workers of WorkerPool.h: each of them and the caller claim a call's tasks one at a time
// (Drain) until none is left; between calls they wait as WorkerPool.h says. Covered by
// FrameSharpenerTest.cpp (ThreadCounts, LongFrames, DefaultThreadsFollowTheProcessAffinity).
#include "WorkerPool.h"

#include <chrono>
#include <new>
#include <system_error>

namespace SharpenEngine {

namespace {

// How long a thread watches an atomic before it blocks: about a small frame's time on all threads,
// so that workers finishing unevenly, or a caller sending frames back to back, do not have to wake
// each other (under Wine, 50 us still left a 1080p radius-1 frame on 15 threads 3 times slower than
// 200 us does), and short enough not to matter to a stream of 30 or 60 frames a second.
constexpr std::chrono::microseconds kSpinTime{200};

inline void Relax() {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    __builtin_ia32_pause();
#endif
}

// The task index of a call that takes no more claims; above any count.
constexpr uint64_t kClosed = 0x7FFFFFFF;

// Calls done() until it is true or kSpinTime has passed (only once unless spin); returns its last
// answer.
template <typename Done>
bool SpinUntil(bool spin, Done done) {
    if (!spin) return done();
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int32_t i = 0; i < 64; ++i) {
            if (done()) return true;
            Relax();
        }
        if (std::chrono::steady_clock::now() >= until) return done();
    }
}

}  // namespace

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Start(int32_t extraThreads) {
    Stop();
    spin_ = extraThreads + 1 <= UsableProcessorCount();
    try {
        threads_.reserve(static_cast<std::size_t>(extraThreads));
        for (int32_t worker = 1; worker <= extraThreads; ++worker) {
            threads_.emplace_back(&WorkerPool::WorkerLoop, this, worker);
        }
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
        stopping_.store(true);
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(false);
}

void WorkerPool::Drain(uint32_t call, int32_t worker) {
    // next_ before the fields: fields of a later call than the one read are stored only after
    // next_ has been closed, so the compare-and-swap below then fails.
    uint64_t claim = next_.load(std::memory_order_acquire);
    const Task task = task_.load(std::memory_order_acquire);
    void* const context = context_.load(std::memory_order_acquire);
    const int32_t count = count_.load(std::memory_order_acquire);
    for (;;) {
        if (static_cast<uint32_t>(claim >> 32) != call) return;
        const int32_t index = static_cast<int32_t>(static_cast<uint32_t>(claim));
        if (index >= count) return;
        if (!next_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
            continue;
        }
        task(context, index, worker);
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (callerSleeping_) finished_.notify_one();
        }
        claim = next_.load(std::memory_order_acquire);
    }
}

void WorkerPool::WorkerLoop(int32_t worker) {
    uint32_t seen = 0;
    const auto call = [&] { return static_cast<uint32_t>(next_.load(std::memory_order_acquire) >> 32); };
    for (;;) {
        const auto ready = [&] { return stopping_.load(std::memory_order_acquire) || call() != seen; };
        if (!SpinUntil(spin_, ready)) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++sleepingWorkers_;
            wake_.wait(lock, ready);
            --sleepingWorkers_;
        }
        if (stopping_.load(std::memory_order_acquire)) return;
        seen = call();
        Drain(seen, worker);
    }
}

void WorkerPool::Run(int32_t count, Task task, void* context) {
    if (threads_.empty() || count <= 1) {
        for (int32_t i = 0; i < count; ++i) task(context, i, 0);
        return;
    }
    // Every task of the previous call has finished, but a worker may still hold its fields and
    // its last claim: closing the call first makes that claim fail against the new fields (a
    // larger count would otherwise let it run a task twice and miscount done_). No worker can
    // claim anything until next_ names this call.
    const uint64_t previous = next_.load(std::memory_order_relaxed);
    next_.store((previous & ~uint64_t{0xFFFFFFFF}) | kClosed, std::memory_order_release);
    task_.store(task, std::memory_order_release);
    context_.store(context, std::memory_order_release);
    count_.store(count, std::memory_order_release);
    done_.store(0, std::memory_order_relaxed);
    const uint32_t call = static_cast<uint32_t>(previous >> 32) + 1;
    bool wakeSleepers = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        next_.store(uint64_t{call} << 32, std::memory_order_release);
        wakeSleepers = sleepingWorkers_ > 0;
    }
    if (wakeSleepers) wake_.notify_all();
    Drain(call, 0);
    const auto finished = [&] { return done_.load(std::memory_order_acquire) == count; };
    if (SpinUntil(spin_, finished)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    callerSleeping_ = true;
    finished_.wait(lock, finished);
    callerSleeping_ = false;
}

}  // namespace SharpenEngine
