#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "download/PoolJob.h"
#include "download/ThreadPool.h"
#include "download/WorkerThread.h"
#include "fixtures/Watchdog.h"
#include "platform/testing.h"
#include "support/TestJobs.h"
#include "transfer/Messages.h"
#include "transfer/ThreadMessages.h"

namespace {

using namespace std::chrono_literals;
using downloadtest::Counter;
using downloadtest::Gate;

constexpr auto TEST_LIMIT = 60s;
constexpr UINT OTHER_MESSAGE = 5000;

// A pool that hands out only what a test queues itself: no threads, and a
// busy limit of 0 so that submit just queues.
struct QueueOnlyPool {
    QueueOnlyPool() {
        pool.configure(0, 0);
        pool.setWaitMs(INFINITE);
    }
    ThreadPool pool;
};

LPARAM jobMessage(PoolJobFunction function, void* argument) {
    return reinterpret_cast<LPARAM>(new PoolJob{function, argument});
}

// Empties the calling thread's queue (and makes it, the first time).
void drainOwnQueue() {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    while (takeThreadMessage(&message, &wParam, &lParam)) {
    }
}

// ---------------------------------------------------------------- stop check

struct StopCheckCase {
    const char* name;
    std::vector<UINT> posted;
    bool takesStop;
    std::vector<UINT> left;  // what a full drain then finds, in order
};

void PrintTo(const StopCheckCase& c, std::ostream* out) { *out << c.name; }

class TakeStopMessageTest : public testing::TestWithParam<StopCheckCase> {};

// On the window thread the check must not eat input, notifications or the
// quit message: everything but a stop message stays queued, in order.
TEST_P(TakeStopMessageTest, RemovesOnlyAStopMessage) {
    const StopCheckCase& c = GetParam();
    fixtures::Watchdog watchdog(TEST_LIMIT, c.name);
    drainOwnQueue();
    const DWORD self = GetCurrentThreadId();
    for (std::size_t i = 0; i < c.posted.size(); ++i) {
        ASSERT_TRUE(PostThreadMessageA(self, c.posted[i], i + 1, -static_cast<LPARAM>(i)));
    }

    EXPECT_EQ(c.takesStop, takeStopMessage());

    std::vector<UINT> left;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    while (takeThreadMessage(&message, &wParam, &lParam)) {
        left.push_back(message);
        // Parameters travel with their message.
        EXPECT_EQ(-static_cast<LPARAM>(wParam - 1), lParam);
    }
    EXPECT_EQ(c.left, left);
    EXPECT_FALSE(takeThreadMessage(&message, &wParam, &lParam));
}

INSTANTIATE_TEST_SUITE_P(
    Queues, TakeStopMessageTest,
    testing::Values(
        StopCheckCase{"empty", {}, false, {}},
        StopCheckCase{"no_stop", {OTHER_MESSAGE, WTM_RUN}, false, {OTHER_MESSAGE, WTM_RUN}},
        StopCheckCase{"stop_behind_others",
                      {WM_USER, OTHER_MESSAGE, WTM_STOP, WTM_RUN_ONCE},
                      true,
                      {WM_USER, OTHER_MESSAGE, WTM_RUN_ONCE}},
        // 5000 lies between the two stop numbers.
        StopCheckCase{"worker_dead", {OTHER_MESSAGE, WORKER_DEAD}, true, {OTHER_MESSAGE}},
        StopCheckCase{"one_at_a_time", {WTM_STOP, WORKER_DEAD}, true, {WORKER_DEAD}}),
    [](const testing::TestParamInfo<StopCheckCase>& info) { return info.param.name; });

TEST(ThreadMessagesTest, StopNumbersAndStopCode) {
    struct Case {
        UINT message;
        bool stop;
    } cases[] = {{WTM_STOP, true}, {WORKER_DEAD, true}, {WTM_RUN_ONCE, false},   {WTM_RUN, false},
                 {0, false},       {WM_USER, false},    {WORKER_DEAD - 1, false}};
    for (const Case& c : cases) EXPECT_EQ(c.stop, isStopMessage(c.message)) << c.message;
    EXPECT_EQ(1025u, stopCode());
    EXPECT_TRUE(isStopMessage(stopCode()));
}

// ---------------------------------------------------------------- post

TEST(WorkerThreadTest, PostWithoutThreadFails) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    QueueOnlyPool owner;
    WorkerThread fresh;
    EXPECT_FALSE(fresh.post(WTM_STOP, 0, 0));

    WorkerThread closed;
    ASSERT_TRUE(closed.start(&owner.pool));
    ASSERT_TRUE(closed.post(WTM_STOP, 0, 0));
    EXPECT_EQ(WORKER_DEAD, downloadtest::exitCodeWhenEnded(closed.handle()));
    closed.closeHandle();
    EXPECT_EQ(nullptr, closed.handle());
    EXPECT_EQ(0u, closed.id());
    EXPECT_FALSE(closed.post(WTM_STOP, 0, 0));
}

// A new worker has no queue until its first PeekMessageA; a post made right
// after start must wait for it instead of failing.
TEST(WorkerThreadTest, PostRightAfterStartReachesTheNewThread) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    QueueOnlyPool owner;
    constexpr int ROUNDS = 20;
    std::vector<std::unique_ptr<WorkerThread>> workers;
    for (int i = 0; i < ROUNDS; ++i) {
        workers.push_back(std::make_unique<WorkerThread>());
        ASSERT_TRUE(workers.back()->start(&owner.pool));
        EXPECT_NE(0u, workers.back()->id());
        EXPECT_TRUE(workers.back()->post(WTM_STOP, 0, 0)) << "round " << i;
    }
    for (auto& worker : workers) {
        EXPECT_EQ(WORKER_DEAD, downloadtest::exitCodeWhenEnded(worker->handle()));
    }
}

// Posting to an ended thread would otherwise spend 100 attempts on a queue
// that is gone and then report success.
TEST(WorkerThreadTest, PostToEndedThreadFails) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    QueueOnlyPool owner;
    WorkerThread worker;
    ASSERT_TRUE(worker.start(&owner.pool));
    ASSERT_TRUE(worker.post(WTM_STOP, 0, 0));
    ASSERT_EQ(WORKER_DEAD, downloadtest::exitCodeWhenEnded(worker.handle()));
    EXPECT_FALSE(worker.post(WTM_RUN, 0, 0));
    EXPECT_FALSE(worker.post(WTM_STOP, 0, 0));
}

// ---------------------------------------------------------------- job results

enum class Delivery { RunMessage, PoolQueue };

struct ResultCase {
    const char* name;
    Delivery delivery;
    DWORD result;
    bool endsWorker;
};

void PrintTo(const ResultCase& c, std::ostream* out) { *out << c.name; }

class WorkerJobResultTest : public testing::TestWithParam<ResultCase> {};

// A stop code ends the worker with that code; any other result, 0 included,
// leaves it taking work.
TEST_P(WorkerJobResultTest, StopCodesEndTheWorker) {
    const ResultCase& c = GetParam();
    fixtures::Watchdog watchdog(TEST_LIMIT, c.name);
    QueueOnlyPool owner;
    WorkerThread worker;
    ASSERT_TRUE(worker.start(&owner.pool));

    auto deliver = [&](PoolJobFunction function, void* argument) {
        if (c.delivery == Delivery::RunMessage) {
            ASSERT_TRUE(worker.post(WTM_RUN, 0, jobMessage(function, argument)));
        } else {
            ASSERT_TRUE(owner.pool.submit(function, argument));
        }
    };

    Counter first;
    first.result = c.result;
    deliver(&downloadtest::countJob, &first);
    ASSERT_TRUE(fixtures::waitUntil([&] { return first.runs == 1; }));

    if (c.endsWorker) {
        EXPECT_EQ(c.result, downloadtest::exitCodeWhenEnded(worker.handle()));
        return;
    }
    // Still taking work: a second job runs, and only the stop ends it.
    Counter second;
    deliver(&downloadtest::countJob, &second);
    ASSERT_TRUE(fixtures::waitUntil([&] { return second.runs == 1; }));
    EXPECT_EQ(STILL_ACTIVE, downloadtest::exitCodeNow(worker.handle()));
    ASSERT_TRUE(worker.post(WTM_STOP, 0, 0));
    EXPECT_EQ(WORKER_DEAD, downloadtest::exitCodeWhenEnded(worker.handle()));
    EXPECT_EQ(1, first.runs.load());
}

INSTANTIATE_TEST_SUITE_P(
    Results, WorkerJobResultTest,
    testing::Values(ResultCase{"run_1025", Delivery::RunMessage, WTM_STOP, true},
                    ResultCase{"run_deaddead", Delivery::RunMessage, WORKER_DEAD, true},
                    ResultCase{"run_0", Delivery::RunMessage, 0, false},
                    ResultCase{"run_1026", Delivery::RunMessage, WTM_RUN_ONCE, false},
                    ResultCase{"queue_1025", Delivery::PoolQueue, WTM_STOP, true},
                    ResultCase{"queue_deaddead", Delivery::PoolQueue, WORKER_DEAD, true},
                    ResultCase{"queue_0", Delivery::PoolQueue, 0, false},
                    ResultCase{"queue_7", Delivery::PoolQueue, 7, false}),
    [](const testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- stop during a job

// Waits for the first message of its own queue and gives up on a stop.
struct Listener {
    std::atomic<bool> entered{false};
    std::atomic<UINT> message{0};
};

DWORD listeningJob(void* argument) {
    auto* listener = static_cast<Listener*>(argument);
    listener->entered = true;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    while (!takeThreadMessage(&message, &wParam, &lParam)) Sleep(1);
    listener->message = message;
    return isStopMessage(message) ? stopCode() : 0;
}

TEST(WorkerThreadTest, StopDuringJobEndsTheWorkerOnlyAfterIt) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    QueueOnlyPool owner;
    WorkerThread worker;
    ASSERT_TRUE(worker.start(&owner.pool));
    Gate gate;
    ASSERT_TRUE(worker.post(WTM_RUN, 0, jobMessage(&downloadtest::gateJob, &gate)));
    ASSERT_TRUE(fixtures::waitUntil([&] { return gate.entered.load(); }));

    ASSERT_TRUE(worker.post(WTM_STOP, 0, 0));
    // The job holds the thread; the stop waits in the queue.
    EXPECT_EQ(STILL_ACTIVE, downloadtest::exitCodeNow(worker.handle()));
    gate.open = true;
    EXPECT_EQ(WORKER_DEAD, downloadtest::exitCodeWhenEnded(worker.handle()));
}

// A job that looks for the stop itself ends with the stop code, so the
// worker ends with 1025 rather than taking the stop message (0xDEADDEAD).
TEST(WorkerThreadTest, JobThatTakesTheStopEndsItsWorkerWithStopCode) {
    struct Case {
        UINT stop;
    } cases[] = {{WTM_STOP}, {WORKER_DEAD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop);
        fixtures::Watchdog watchdog(TEST_LIMIT);
        QueueOnlyPool owner;
        WorkerThread worker;
        ASSERT_TRUE(worker.start(&owner.pool));
        Listener listener;
        ASSERT_TRUE(worker.post(WTM_RUN, 0, jobMessage(&listeningJob, &listener)));
        ASSERT_TRUE(fixtures::waitUntil([&] { return listener.entered.load(); }));
        ASSERT_TRUE(worker.post(c.stop, 0, 0));
        EXPECT_EQ(stopCode(), downloadtest::exitCodeWhenEnded(worker.handle()));
        EXPECT_EQ(c.stop, listener.message.load());
    }
}

// The stop check inside a job leaves a message that is not a stop where it
// was; the plain form would have taken (and lost) it first.
struct Sorter {
    std::atomic<bool> entered{false};
    std::atomic<bool> posted{false};
    std::atomic<bool> tookStop{false};
    std::atomic<UINT> nextMessage{0};
    std::atomic<WPARAM> nextWParam{0};
};

DWORD sortingJob(void* argument) {
    auto* sorter = static_cast<Sorter*>(argument);
    sorter->entered = true;
    while (!sorter->posted) Sleep(1);
    sorter->tookStop = takeStopMessage();
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    if (takeThreadMessage(&message, &wParam, &lParam)) {
        sorter->nextMessage = message;
        sorter->nextWParam = wParam;
    }
    return sorter->tookStop ? stopCode() : 0;
}

TEST(WorkerThreadTest, StopCheckInJobLeavesOtherMessagesQueued) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    QueueOnlyPool owner;
    WorkerThread worker;
    ASSERT_TRUE(worker.start(&owner.pool));
    Sorter sorter;
    ASSERT_TRUE(worker.post(WTM_RUN, 0, jobMessage(&sortingJob, &sorter)));
    ASSERT_TRUE(fixtures::waitUntil([&] { return sorter.entered.load(); }));
    ASSERT_TRUE(worker.post(OTHER_MESSAGE, 77, 0));
    ASSERT_TRUE(worker.post(WTM_STOP, 0, 0));
    sorter.posted = true;

    EXPECT_EQ(stopCode(), downloadtest::exitCodeWhenEnded(worker.handle()));
    EXPECT_TRUE(sorter.tookStop);
    EXPECT_EQ(OTHER_MESSAGE, sorter.nextMessage.load());
    EXPECT_EQ(77u, sorter.nextWParam.load());
}

// ---------------------------------------------------------------- other messages

TEST(WorkerThreadTest, MessageOutsideTheProtocolIsDropped) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    QueueOnlyPool owner;
    WorkerThread worker;
    ASSERT_TRUE(worker.start(&owner.pool));
    Counter counter;
    // Parameters that would crash a worker that took them for a job.
    ASSERT_TRUE(worker.post(OTHER_MESSAGE, 1, 1));
    ASSERT_TRUE(worker.post(WM_USER, 1, 1));
    ASSERT_TRUE(worker.post(WTM_RUN, 0, jobMessage(&downloadtest::countJob, &counter)));
    ASSERT_TRUE(fixtures::waitUntil([&] { return counter.runs == 1; }));
    EXPECT_EQ(STILL_ACTIVE, downloadtest::exitCodeNow(worker.handle()));
    ASSERT_TRUE(worker.post(WTM_STOP, 0, 0));
    EXPECT_EQ(WORKER_DEAD, downloadtest::exitCodeWhenEnded(worker.handle()));
}

// WTM_RUN_ONCE: the worker runs the job, hands its own record to the pool,
// which closes and frees it, and ends whatever the result.
TEST(WorkerThreadTest, RunOnceRetiresTheRecordAndEnds) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    QueueOnlyPool owner;
    auto* worker = new WorkerThread;  // freed by retireThread
    ASSERT_TRUE(worker->start(&owner.pool));
    const DWORD id = worker->id();
    Counter counter;
    counter.result = 42;
    ASSERT_TRUE(worker->post(WTM_RUN_ONCE, reinterpret_cast<WPARAM>(worker),
                             jobMessage(&downloadtest::countJob, &counter)));
    ASSERT_TRUE(fixtures::waitUntil([&] { return counter.runs == 1; }));
    EXPECT_TRUE(fixtures::waitUntil([&] { return !downloadtest::threadAcceptsPosts(id); }));
}

// ---------------------------------------------------------------- stopping a record

// What the pool does after its stop wait: a thread still running is
// terminated with WORKER_DEAD; one that has ended keeps its own code.
TEST(WorkerThreadTest, TerminateIfRunningHitsOnlyARunningThread) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    QueueOnlyPool owner;

    WorkerThread stuck;
    ASSERT_TRUE(stuck.start(&owner.pool));
    Gate gate;
    ASSERT_TRUE(stuck.post(WTM_RUN, 0, jobMessage(&downloadtest::gateJob, &gate)));
    ASSERT_TRUE(fixtures::waitUntil([&] { return gate.entered.load(); }));
    EXPECT_TRUE(stuck.terminateIfRunning());
    EXPECT_EQ(WORKER_DEAD, downloadtest::exitCodeNow(stuck.handle()));
    EXPECT_FALSE(downloadtest::threadAcceptsPosts(gate.threadId));
    // The abandoned worker leaves its job and parks at its next platform call
    // instead of going round its loop again.
    gate.open = true;
    EXPECT_TRUE(fixtures::waitUntil([&] { return isThreadParked(stuck.handle()); }));

    WorkerThread ended;
    ASSERT_TRUE(ended.start(&owner.pool));
    Counter counter;
    counter.result = WTM_STOP;
    ASSERT_TRUE(ended.post(WTM_RUN, 0, jobMessage(&downloadtest::countJob, &counter)));
    ASSERT_EQ(WTM_STOP, downloadtest::exitCodeWhenEnded(ended.handle()));
    EXPECT_FALSE(ended.terminateIfRunning());
    EXPECT_EQ(WTM_STOP, downloadtest::exitCodeNow(ended.handle()));
}

// Destroying a record stops its thread: it has ended when the destructor
// returns.
TEST(WorkerThreadTest, DestructionStopsTheThread) {
    fixtures::Watchdog watchdog(TEST_LIMIT);
    QueueOnlyPool owner;
    DWORD id = 0;
    {
        WorkerThread worker;
        ASSERT_TRUE(worker.start(&owner.pool));
        Counter counter;
        ASSERT_TRUE(worker.post(WTM_RUN, 0, jobMessage(&downloadtest::countJob, &counter)));
        ASSERT_TRUE(fixtures::waitUntil([&] { return counter.runs == 1; }));
        id = worker.id();
    }
    EXPECT_FALSE(downloadtest::threadAcceptsPosts(id));
}

}  // namespace
