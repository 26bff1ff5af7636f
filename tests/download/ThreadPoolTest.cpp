#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "download/PoolJob.h"
#include "download/ThreadPool.h"
#include "download/WorkerThread.h"
#include "fixtures/Watchdog.h"
#include "support/TestJobs.h"
#include "transfer/ThreadMessages.h"

namespace {

using namespace std::chrono_literals;
using downloadtest::Counter;
using downloadtest::Gate;

constexpr auto TEST_LIMIT = 60s;

// Most tests wait for threads without a time-out: a stop wait that did not
// end as soon as its threads have ended would hang there, and the watchdog
// would report it.
void waitForever(ThreadPool& pool) { pool.setWaitMs(INFINITE); }

bool allAcceptPosts(const std::vector<DWORD>& ids) {
    return std::all_of(ids.begin(), ids.end(), downloadtest::threadAcceptsPosts);
}

bool noneAcceptsPosts(const std::vector<DWORD>& ids) {
    return std::none_of(ids.begin(), ids.end(), downloadtest::threadAcceptsPosts);
}

// ---------------------------------------------------------------- configure and grow

struct GrowCase {
    const char* name;
    DWORD count;
    DWORD max;
    std::optional<DWORD> growTo;
    std::size_t idle;
    DWORD maxBusy;
};

void PrintTo(const GrowCase& c, std::ostream* out) { *out << c.name; }

class ThreadPoolGrowTest : public testing::TestWithParam<GrowCase> {};

TEST_P(ThreadPoolGrowTest, StartsIdleThreadsAndRaisesMaxBusy) {
    const GrowCase& c = GetParam();
    fixtures::Watchdog watchdog(TEST_LIMIT, c.name);
    ThreadPool pool;
    waitForever(pool);
    EXPECT_TRUE(pool.configure(c.count, c.max));
    if (c.growTo) {
        EXPECT_TRUE(pool.setThreadCount(*c.growTo));
    }

    EXPECT_EQ(0u, pool.busyThreadCount());
    EXPECT_EQ(c.idle, pool.idleThreadCount());
    EXPECT_EQ(c.maxBusy, pool.getMaxBusy());
    const std::vector<DWORD> ids = pool.idleThreadIds();
    EXPECT_EQ(c.idle, std::set<DWORD>(ids.begin(), ids.end()).size());
    // Every one is a live thread with its queue.
    EXPECT_TRUE(fixtures::waitUntil([&] { return allAcceptPosts(ids); }));
}

INSTANTIATE_TEST_SUITE_P(Counts, ThreadPoolGrowTest,
                         testing::Values(GrowCase{"configure_3_8", 3, 8, std::nullopt, 3, 8},
                                         GrowCase{"grow_past_max", 3, 8, 10u, 10, 10},
                                         GrowCase{"grow_within_max", 3, 8, 5u, 5, 8},
                                         GrowCase{"count_above_max", 4, 2, std::nullopt, 4, 4},
                                         GrowCase{"none", 0, 8, std::nullopt, 0, 8}),
                         [](const testing::TestParamInfo<GrowCase>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------- shrink

struct ShrinkCase {
    const char* name;
    DWORD start;
    int claimed;  // submissions, each claiming the oldest idle thread
    DWORD target;
    std::size_t busy;
    std::vector<std::size_t> survivors;  // positions in the idle list before
};

void PrintTo(const ShrinkCase& c, std::ostream* out) { *out << c.name; }

class ThreadPoolShrinkTest : public testing::TestWithParam<ShrinkCase> {};

// Shrinking stops idle threads only, oldest first. Each leaving worker must
// be able to reach its queue while the pool waits for it; a wait that held
// the pool's lock would keep a polling worker from it and hang here.
TEST_P(ThreadPoolShrinkTest, StopsIdleThreadsOldestFirst) {
    const ShrinkCase& c = GetParam();
    fixtures::Watchdog watchdog(TEST_LIMIT, c.name);
    ThreadPool pool;
    waitForever(pool);
    ASSERT_TRUE(pool.configure(c.start, 8));
    Counter counter;
    for (int i = 0; i < c.claimed; ++i) ASSERT_TRUE(pool.submit(&downloadtest::countJob, &counter));
    ASSERT_TRUE(fixtures::waitUntil([&] { return counter.runs == c.claimed; }));
    const std::vector<DWORD> before = pool.idleThreadIds();
    ASSERT_TRUE(fixtures::waitUntil([&] { return allAcceptPosts(before); }));

    EXPECT_TRUE(pool.setThreadCount(c.target));

    EXPECT_EQ(c.busy, pool.busyThreadCount());
    std::vector<DWORD> expected;
    for (std::size_t position : c.survivors) expected.push_back(before[position]);
    EXPECT_EQ(expected, pool.idleThreadIds());
    std::vector<DWORD> stopped;
    for (DWORD id : before) {
        if (std::find(expected.begin(), expected.end(), id) == expected.end()) {
            stopped.push_back(id);
        }
    }
    EXPECT_TRUE(noneAcceptsPosts(stopped));
    EXPECT_TRUE(allAcceptPosts(expected));
    EXPECT_EQ(0u, pool.abandonedThreadCount());
}

INSTANTIATE_TEST_SUITE_P(Counts, ThreadPoolShrinkTest,
                         testing::Values(ShrinkCase{"two_busy_two_idle_to_1", 4, 2, 1, 2, {}},
                                         ShrinkCase{"oldest_idle_first", 4, 2, 3, 2, {1}},
                                         ShrinkCase{"idle_only_pool", 5, 0, 2, 0, {3, 4}},
                                         ShrinkCase{"busy_never_stopped", 3, 3, 0, 3, {}}),
                         [](const testing::TestParamInfo<ShrinkCase>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------- submissions

// As the download manager uses it: 3 started, at most 8 busy. Submissions 1-3
// claim the idle threads, 4-8 start one thread each, 9-12 only queue.
TEST(ThreadPoolTest, TwelveSubmissionsAfterConfigure3And8) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    ThreadPool pool;
    waitForever(pool);
    ASSERT_TRUE(pool.configure(3, 8));

    struct Expect {
        std::size_t busy;
        std::size_t idle;
    };
    const std::array<Expect, 12> after = {{{1, 2},
                                           {2, 1},
                                           {3, 0},
                                           {4, 0},
                                           {5, 0},
                                           {6, 0},
                                           {7, 0},
                                           {8, 0},
                                           {8, 0},
                                           {8, 0},
                                           {8, 0},
                                           {8, 0}}};
    std::array<Gate, 12> gates;
    for (std::size_t i = 0; i < gates.size(); ++i) {
        ASSERT_TRUE(pool.submit(&downloadtest::gateJob, &gates[i]));
        EXPECT_EQ(after[i].busy, pool.busyThreadCount()) << "submission " << i + 1;
        EXPECT_EQ(after[i].idle, pool.idleThreadCount()) << "submission " << i + 1;
    }

    // Eight threads, each holding one job: the first eight submitted.
    auto entered = [&] {
        return std::count_if(gates.begin(), gates.end(),
                             [](const Gate& g) { return g.entered.load(); });
    };
    ASSERT_TRUE(fixtures::waitUntil([&] { return entered() == 8; }));
    for (std::size_t i = 0; i < gates.size(); ++i) EXPECT_EQ(i < 8, gates[i].entered.load()) << i;
    EXPECT_EQ(4u, pool.queuedJobCount());
    std::set<DWORD> threads;
    for (std::size_t i = 0; i < 8; ++i) threads.insert(gates[i].threadId);
    EXPECT_EQ(8u, threads.size());

    for (Gate& gate : gates) gate.open = true;
    EXPECT_TRUE(fixtures::waitUntil([&] {
        return std::all_of(gates.begin(), gates.end(),
                           [](const Gate& g) { return g.returned.load(); });
    }));
    EXPECT_EQ(0u, pool.queuedJobCount());
    EXPECT_EQ(8u, pool.busyThreadCount() + pool.idleThreadCount());
}

// Regression: idle workers slept 10 ms between looks at the queue, which was
// most of a whole download's time. With the idle wait unbounded, only the
// submission itself can wake the workers: jobs submitted one after another
// to idle threads all run, and a stop still ends them.
TEST(ThreadPoolTest, ASubmissionWakesAnIdleWorker) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    ThreadPool pool;
    waitForever(pool);
    pool.setIdleWaitMs(INFINITE);
    ASSERT_TRUE(pool.configure(2, 8));
    ASSERT_TRUE(fixtures::waitUntil([&] { return pool.idleThreadCount() == 2; }));
    Counter counter;
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(pool.submit(downloadtest::countJob, &counter));
        ASSERT_TRUE(fixtures::waitUntil([&] { return counter.runs.load() == i; }, 20s))
            << "job " << i << " never ran: no worker woke";
    }
    pool.shutdown();
    EXPECT_EQ(pool.busyThreadCount() + pool.idleThreadCount(), 0u);
}

TEST(ThreadPoolTest, QueueIsFirstInFirstOut) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    ThreadPool pool;
    ASSERT_TRUE(pool.configure(0, 0));  // no thread takes anything
    std::array<Counter, 5> counters;
    for (Counter& counter : counters) ASSERT_TRUE(pool.submit(&downloadtest::countJob, &counter));
    EXPECT_EQ(counters.size(), pool.queuedJobCount());
    for (Counter& counter : counters) {
        PoolJob* job = ThreadPoolHooks::nextJob(pool);
        ASSERT_NE(nullptr, job);
        EXPECT_EQ(&counter, job->argument);
        EXPECT_EQ(&downloadtest::countJob, job->function);
        delete job;
    }
    EXPECT_EQ(nullptr, ThreadPoolHooks::nextJob(pool));
}

TEST(ThreadPoolTest, ShutdownFreesQueuedJobsUnrun) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    ThreadPool pool;
    waitForever(pool);  // no threads: the wait must not happen at all
    ASSERT_TRUE(pool.configure(0, 0));
    std::array<Counter, 5> counters;
    for (Counter& counter : counters) ASSERT_TRUE(pool.submit(&downloadtest::countJob, &counter));
    ASSERT_EQ(5u, pool.queuedJobCount());

    pool.shutdown();

    EXPECT_EQ(0u, pool.queuedJobCount());
    EXPECT_EQ(nullptr, ThreadPoolHooks::nextJob(pool));
    for (const Counter& counter : counters) EXPECT_EQ(0, counter.runs.load());
}

// ---------------------------------------------------------------- during a shutdown

// Runs on the pool's only thread: waits for the shutdown's stop, then asks
// the pool for work and retires a record, as a worker might at that moment.
struct Witness {
    ThreadPool* pool = nullptr;
    WorkerThread* outsider = nullptr;
    std::atomic<bool> entered{false};
    std::atomic<bool> sawStop{false};
    std::atomic<bool> gotJob{true};
    std::atomic<bool> done{false};
};

DWORD witnessJob(void* argument) {
    auto* witness = static_cast<Witness*>(argument);
    witness->entered = true;
    while (!takeStopMessage()) Sleep(1);
    witness->sawStop = true;
    PoolJob* job = ThreadPoolHooks::nextJob(*witness->pool);
    witness->gotJob = job != nullptr;
    delete job;
    // A running shutdown owns every record: retiring must leave it alone.
    ThreadPoolHooks::retireThread(*witness->pool, witness->outsider);
    witness->done = true;
    return stopCode();
}

TEST(ThreadPoolTest, DuringShutdownNoJobIsHandedOutAndNoThreadRetires) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    ThreadPool pool;
    waitForever(pool);
    ASSERT_TRUE(pool.configure(0, 1));
    // Not from the heap: a retire that went ahead would free it and abort.
    WorkerThread outsider;
    Witness witness;
    witness.pool = &pool;
    witness.outsider = &outsider;
    ASSERT_TRUE(pool.submit(&witnessJob, &witness));
    ASSERT_EQ(1u, pool.busyThreadCount());
    ASSERT_TRUE(fixtures::waitUntil([&] { return witness.entered.load(); }));
    Counter queued;
    ASSERT_TRUE(pool.submit(&downloadtest::countJob, &queued));
    ASSERT_TRUE(pool.submit(&downloadtest::countJob, &queued));
    ASSERT_EQ(2u, pool.queuedJobCount());

    pool.shutdown();  // returns once the witness's worker has ended

    EXPECT_TRUE(witness.sawStop);
    EXPECT_TRUE(witness.done);
    EXPECT_FALSE(witness.gotJob);
    EXPECT_EQ(0, queued.runs.load());
    EXPECT_EQ(0u, pool.queuedJobCount());
    EXPECT_EQ(0u, pool.busyThreadCount());
}

TEST(ThreadPoolTest, SubmitAfterShutdownStartsAThreadAndRuns) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    ThreadPool pool;
    waitForever(pool);
    ASSERT_TRUE(pool.configure(3, 8));
    const std::vector<DWORD> first = pool.idleThreadIds();
    ASSERT_TRUE(fixtures::waitUntil([&] { return allAcceptPosts(first); }));

    pool.shutdown();

    EXPECT_EQ(0u, pool.busyThreadCount());
    EXPECT_EQ(0u, pool.idleThreadCount());
    EXPECT_TRUE(noneAcceptsPosts(first));
    EXPECT_EQ(0u, pool.abandonedThreadCount());
    EXPECT_EQ(8u, pool.getMaxBusy());
    EXPECT_EQ(INFINITE, pool.getWaitMs());

    Counter counter;
    ASSERT_TRUE(pool.submit(&downloadtest::countJob, &counter));
    EXPECT_EQ(1u, pool.busyThreadCount());
    EXPECT_TRUE(fixtures::waitUntil([&] { return counter.runs == 1; }));
}

// ---------------------------------------------------------------- a thread that does not stop

enum class StopBy { Shutdown, Shrink };

struct StuckCase {
    const char* name;
    StopBy by;
};

void PrintTo(const StuckCase& c, std::ostream* out) { *out << c.name; }

class ThreadPoolStuckTest : public testing::TestWithParam<StuckCase> {};

// A thread that stays in its job past waitMs is terminated (marked ended
// with WORKER_DEAD and abandoned) and its record freed; the pool goes on
// without it. When the job finally returns, the abandoned worker parks at
// its next platform call without touching the pool again.
TEST_P(ThreadPoolStuckTest, ThreadInAJobPastWaitMsIsTerminated) {
    const StuckCase& c = GetParam();
    fixtures::Watchdog watchdog(TEST_LIMIT, c.name);
    // Static, so that the job never outlives its gate even when an assertion
    // ends the test early; each run waits for the job's last touch, so the
    // next run may reset it.
    static Gate gates[2];
    Gate& gate = gates[c.by == StopBy::Shutdown ? 0 : 1];
    gate.entered = false;
    gate.open = false;
    gate.returned = false;
    {
        ThreadPool pool;
        pool.setWaitMs(100);
        if (c.by == StopBy::Shutdown) {
            ASSERT_TRUE(pool.configure(2, 8));
            ASSERT_TRUE(pool.submit(&downloadtest::gateJob, &gate));
        } else {
            // An idle thread with a job: queue first, then start the thread.
            ASSERT_TRUE(pool.configure(0, 0));
            ASSERT_TRUE(pool.submit(&downloadtest::gateJob, &gate));
            ASSERT_TRUE(pool.setThreadCount(1));
        }
        ASSERT_TRUE(fixtures::waitUntil([&] { return gate.entered.load(); }));

        if (c.by == StopBy::Shutdown) {
            pool.shutdown();
        } else {
            ASSERT_TRUE(pool.setThreadCount(0));
        }

        EXPECT_EQ(0u, pool.busyThreadCount());
        EXPECT_EQ(0u, pool.idleThreadCount());
        EXPECT_EQ(1u, pool.abandonedThreadCount());
        EXPECT_FALSE(gate.returned);  // still in its job, yet no longer a running thread
        EXPECT_FALSE(downloadtest::threadAcceptsPosts(gate.threadId));

        // The pool is still usable.
        Counter counter;
        ASSERT_TRUE(pool.submit(&downloadtest::countJob, &counter));
        EXPECT_TRUE(fixtures::waitUntil([&] { return counter.runs == 1; }));
    }
    gate.open = true;
    EXPECT_TRUE(fixtures::waitUntil([&] { return gate.returned.load(); }));
}

INSTANTIATE_TEST_SUITE_P(Stops, ThreadPoolStuckTest,
                         testing::Values(StuckCase{"shutdown", StopBy::Shutdown},
                                         StuckCase{"shrink", StopBy::Shrink}),
                         [](const testing::TestParamInfo<StuckCase>& info) {
                             return info.param.name;
                         });

}  // namespace
