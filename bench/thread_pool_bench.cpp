// How fast the pool hands work to its threads. Workers poll every 10 ms and
// pause 10 ms after each job, so both figures are set by that polling, not
// by the queue: the hand-over latency from submit to the job starting, and
// the jobs per second that 8 threads get through.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "download/ThreadPool.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Handover {
    std::atomic<bool> started{false};
    Clock::time_point at;
};

DWORD markStart(void* argument) {
    auto* handover = static_cast<Handover*>(argument);
    handover->at = Clock::now();
    handover->started.store(true, std::memory_order_release);
    return 0;
}

// Threads started and idle (range(0) of them, all allowed busy), then one job
// at a time: the time from submit to the job's first instruction.
void BM_SubmitToJobStart(benchmark::State& state) {
    const auto threads = static_cast<DWORD>(state.range(0));
    ThreadPool pool;
    (void)pool.configure(threads, threads);
    for (auto _ : state) {
        Handover handover;
        const Clock::time_point submitted = Clock::now();
        (void)pool.submit(&markStart, &handover);
        while (!handover.started.load(std::memory_order_acquire)) std::this_thread::yield();
        state.SetIterationTime(std::chrono::duration<double>(handover.at - submitted).count());
    }
}
BENCHMARK(BM_SubmitToJobStart)
    ->Arg(1)
    ->Arg(3)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

std::atomic<int> finished{0};

DWORD spin(void* argument) {
    const auto work = std::chrono::microseconds(reinterpret_cast<std::uintptr_t>(argument));
    const Clock::time_point end = Clock::now() + work;
    while (Clock::now() < end) {
    }
    finished.fetch_add(1, std::memory_order_release);
    return 0;
}

// A batch of jobs of range(0) microseconds each through 8 busy threads, as
// many transfers at once would run; items per second is jobs per second.
void BM_JobsThroughEightThreads(benchmark::State& state) {
    constexpr int BATCH = 400;
    const auto work = static_cast<std::uintptr_t>(state.range(0));
    ThreadPool pool;
    (void)pool.configure(8, 8);
    for (auto _ : state) {
        finished = 0;
        for (int i = 0; i < BATCH; ++i) {
            (void)pool.submit(&spin, reinterpret_cast<void*>(work));
        }
        while (finished.load(std::memory_order_acquire) < BATCH) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_JobsThroughEightThreads)
    ->Arg(0)
    ->Arg(1000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
