// The one engine file that asks the platform something: which processors this process may run on.
// Covered by FrameSharpenerTest.cpp (FrameSharpener.DefaultThreadsFollowTheProcessAffinity).
#include "WorkerPool.h"

#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace SharpenEngine {

int32_t UsableProcessorCount() {
    int32_t count = 0;
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        for (; process != 0; process &= process - 1) ++count;
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
#endif
    if (count <= 0) count = static_cast<int32_t>(std::thread::hardware_concurrency());
    return count > 0 ? count : 1;
}

}  // namespace SharpenEngine
