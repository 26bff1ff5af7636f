// Jobs and waits shared by the worker and pool tests. Every wait is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "download/ThreadPool.h"
#include "fixtures/Watchdog.h"
#include "platform/win32.h"

namespace downloadtest {

using namespace std::chrono_literals;

// A job that holds its thread until the test opens the gate. It waits with
// the standard library, not the platform, so that a worker terminated while
// it waits still gets back to its own loop once the gate opens.
struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    std::atomic<bool> returned{false};
    std::atomic<DWORD> threadId{0};
    DWORD result = 0;
};

inline DWORD gateJob(void* argument) {
    auto* gate = static_cast<Gate*>(argument);
    const DWORD result = gate->result;
    gate->threadId = GetCurrentThreadId();
    gate->entered = true;
    while (!gate->open) std::this_thread::sleep_for(1ms);
    gate->returned = true;  // the last touch: the test may free the gate now
    return result;
}

// Counts its runs and returns a fixed result.
struct Counter {
    std::atomic<int> runs{0};
    DWORD result = 0;
};

inline DWORD countJob(void* argument) {
    auto* counter = static_cast<Counter*>(argument);
    const DWORD result = counter->result;
    ++counter->runs;
    return result;
}

// Whether the platform still knows the thread as a running one (a thread
// that has ended, or was terminated, takes no more posts).
inline bool threadAcceptsPosts(DWORD threadId) {
    return PostThreadMessageA(threadId, WM_NULL, 0, 0) != 0;
}

// The exit code once the thread has ended; STILL_ACTIVE if it did not end
// within the bound.
inline DWORD exitCodeWhenEnded(HANDLE thread) {
    DWORD code = STILL_ACTIVE;
    fixtures::waitUntil([&] { return GetExitCodeThread(thread, &code) && code != STILL_ACTIVE; });
    return code;
}

inline DWORD exitCodeNow(HANDLE thread) {
    DWORD code = 0;
    if (!GetExitCodeThread(thread, &code)) return 0;
    return code;
}

}  // namespace downloadtest

// The pool's worker-only hooks, for the tests that play a worker by hand.
class ThreadPoolHooks {
public:
    static PoolJob* nextJob(ThreadPool& pool) { return pool.nextJob(); }
    static void retireThread(ThreadPool& pool, WorkerThread* thread) { pool.retireThread(thread); }
};
