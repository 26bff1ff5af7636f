// Threads: suspended start, exit codes, thread queues coming into being,
// waits for thread handles, termination and parking, critical sections and
// the per-thread last error.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/Watchdog.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "support/ThreadSupport.h"

namespace {

using namespace std::chrono_literals;
using platformtest::joinThread;
using platformtest::startThread;

// Time limit for every watchdog in this file.
constexpr auto LIMIT = 30s;

TEST(ThreadTest, SuspendedThreadHasItsIdAndRunsOnlyAfterResume) {
    fixtures::Watchdog watchdog(LIMIT);
    // The thread records its id as it sees it, which is compared after the resume with the id
    // startThread handed back.
    auto seenId = std::make_shared<std::atomic<DWORD>>(0);
    unsigned id = 0;
    HANDLE thread = startThread(
        [seenId] {
            seenId->store(GetCurrentThreadId());
            return 7u;
        },
        CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    // The id is filled in although the thread has not run yet.
    EXPECT_NE(id, 0u);

    // A thread that ran would end at once: the wait would see it.
    EXPECT_EQ(WaitForSingleObject(thread, 200), WAIT_TIMEOUT);
    EXPECT_EQ(seenId->load(), 0u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // ResumeThread returns the earlier suspend count: 1 for a thread created suspended, and 0 at
    // the second call once the thread has ended.
    EXPECT_EQ(ResumeThread(thread), 1u);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(seenId->load(), id);
    EXPECT_EQ(ResumeThread(thread), 0u);
    EXPECT_EQ(joinThread(thread), 7u);
}

TEST(ThreadTest, ExitCodeIsStillActiveUntilTheThreadReturnsItsCode) {
    fixtures::Watchdog watchdog(LIMIT);
    // Codes from 0 up to a full 32-bit value, each sent as the wParam of a posted message.
    for (const DWORD wanted : {0u, 1u, 1025u, 0xDEADDEADu}) {
        SCOPED_TRACE(wanted);
        auto ready = std::make_shared<std::atomic<bool>>(false);
        unsigned id = 0;
        // The thread ends with whatever wParam the first posted message carries.
        HANDLE thread = startThread(
            [ready] {
                MSG msg;
                // PM_NOREMOVE makes the thread's queue exist before ready is set; a running thread
                // without a queue refuses posts, as PostThreadMessageNeedsAQueueOfALiveThread
                // shows.
                PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
                ready->store(true);
                GetMessageA(&msg, nullptr, 0, 0);
                return static_cast<unsigned>(msg.wParam);
            },
            0, &id);
        // Only after ready is the thread known to be in its body, so the exit code must read
        // STILL_ACTIVE.
        ASSERT_TRUE(fixtures::waitUntil([&] { return ready->load(); }));
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, STILL_ACTIVE);
        ASSERT_TRUE(PostThreadMessageA(id, WM_USER, wanted, 0));
        EXPECT_EQ(joinThread(thread), wanted);
    }
}

TEST(ThreadTest, PostThreadMessageNeedsAQueueOfALiveThread) {
    fixtures::Watchdog watchdog(LIMIT);
    struct Case {
        const char* name;
        // Starts the case's thread, if any, and pushes its handle so it is resumed and joined at
        // the end.
        std::function<DWORD(std::vector<HANDLE>&)> target;  // returns the id to post to
    };
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Each case gives an id whose post must fail with ERROR_INVALID_THREAD_ID: no such thread, one
    // that never ran, one with no queue yet, or one that has ended.
    const Case cases[] = {
        {"unknown id", [](std::vector<HANDLE>&) { return DWORD{0xFFFFFFF0u}; }},
        {"suspended, never ran",
         [](std::vector<HANDLE>& threads) {
             unsigned id = 0;
             threads.push_back(startThread([] { return 0u; }, CREATE_SUSPENDED, &id));
             return DWORD{id};
         }},
        {"running, no PeekMessageA yet",
         [release](std::vector<HANDLE>& threads) {
             unsigned id = 0;
             threads.push_back(startThread(
                 [release] {
                     // Waits for release without ever calling PeekMessageA, so it has no queue
                     // while the post is tried.
                     fixtures::waitUntil([&] { return release->load(); });
                     return 0u;
                 },
                 0, &id));
             return DWORD{id};
         }},
        {"ended after making its queue",
         [](std::vector<HANDLE>& threads) {
             unsigned id = 0;
             HANDLE thread = startThread(
                 [] {
                     MSG msg;
                     PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
                     return 0u;
                 },
                 0, &id);
             // The thread has ended by the time the post is tried, so the queue it made is gone
             // with it.
             WaitForSingleObject(thread, 10000);
             threads.push_back(thread);
             return DWORD{id};
         }},
    };
    std::vector<HANDLE> threads;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD id = c.target(threads);
        // Cleared first so the check sees the error this call sets, not one left from before.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    }
    // Releases the running case and resumes the suspended one so every started thread can return
    // before it is joined.
    release->store(true);
    for (HANDLE thread : threads) {
        ResumeThread(thread);
        joinThread(thread);
    }
}

TEST(ThreadTest, GetMessageBlocksUntilAPostArrivesAndReturnsZeroForQuit) {
    fixtures::Watchdog watchdog(LIMIT);
    auto ready = std::make_shared<std::atomic<bool>>(false);
    auto posted = std::make_shared<std::atomic<bool>>(false);
    auto sawPostFirst = std::make_shared<std::atomic<bool>>(false);
    unsigned id = 0;
    HANDLE thread = startThread(
        [=] {
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
            ready->store(true);
            const BOOL first = GetMessageA(&msg, nullptr, 0, 0);
            // Only a post may end the first wait.
            sawPostFirst->store(first == 1 && posted->load() && msg.message == WM_USER + 5 &&
                                msg.wParam == 11 && msg.lParam == 12 && msg.hwnd == nullptr);
            const BOOL second = GetMessageA(&msg, nullptr, 0, 0);
            return second == 0 && msg.message == WM_QUIT ? static_cast<unsigned>(msg.wParam) : 999u;
        },
        0, &id);
    ASSERT_TRUE(fixtures::waitUntil([&] { return ready->load(); }));
    // posted is set before the post, so a GetMessageA that came back earlier would find it false.
    posted->store(true);
    ASSERT_TRUE(PostThreadMessageA(id, WM_USER + 5, 11, 12));
    // The thread's second GetMessageA returns 0 for this quit and the thread returns its wParam
    // 42; any other outcome returns 999.
    ASSERT_TRUE(PostThreadMessageA(id, WM_QUIT, 42, 0));
    EXPECT_EQ(joinThread(thread), 42u);
    EXPECT_TRUE(sawPostFirst->load());
}

TEST(ThreadTest, ThreadNotStartedByThePlatformGetsAnIdAndAQueueThatEndWithIt) {
    fixtures::Watchdog watchdog(LIMIT);
    std::atomic<DWORD> id{0};
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    std::atomic<WPARAM> received{0};
    // A plain std::thread, not started through startThread: it still gets an id, the same on every
    // call, and a queue once it peeks.
    std::thread thread([&] {
        const DWORD first = GetCurrentThreadId();
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        // Stores 0 when the two calls disagree, which the ASSERT_NE below catches.
        id.store(first == GetCurrentThreadId() ? first : 0);
        ready.store(true);
        if (GetMessageA(&msg, nullptr, 0, 0) > 0) received.store(msg.wParam);
        fixtures::waitUntil([&] { return stop.load(); });
    });
    ASSERT_TRUE(fixtures::waitUntil([&] { return ready.load(); }));
    ASSERT_NE(id.load(), 0u);
    EXPECT_NE(id.load(), GetCurrentThreadId());
    EXPECT_TRUE(PostThreadMessageA(id.load(), WM_USER, 77, 0));
    EXPECT_TRUE(fixtures::waitUntil([&] { return received.load() == 77; }));
    stop.store(true);
    thread.join();
    SetLastError(ERROR_SUCCESS);
    // The thread has been joined, so its queue is gone and the post fails.
    EXPECT_FALSE(PostThreadMessageA(id.load(), WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// Threads that block until released; released ones end with code 0.
class Blockers {
public:
    // Each thread waits on its own flag, with a 60-second limit passed to waitUntil, and returns 0
    // once released.
    explicit Blockers(int count) {
        for (int i = 0; i < count; ++i) {
            auto release = std::make_shared<std::atomic<bool>>(false);
            releases_.push_back(release);
            handles_.push_back(startThread([release] {
                fixtures::waitUntil([&] { return release->load(); }, std::chrono::seconds(60));
                return 0u;
            }));
        }
    }
    // Releasing before joining lets the destructor end every thread, also in a case that failed
    // before releasing them.
    ~Blockers() {
        for (auto& release : releases_) release->store(true);
        for (HANDLE handle : handles_) joinThread(handle);
    }
    void release(int i) { releases_[static_cast<std::size_t>(i)]->store(true); }
    // Waits at most 10 seconds and ignores the result.
    void awaitEnd(int i) { WaitForSingleObject(handles_[static_cast<std::size_t>(i)], 10000); }
    std::vector<HANDLE>& handles() { return handles_; }

private:
    std::vector<std::shared_ptr<std::atomic<bool>>> releases_;
    std::vector<HANDLE> handles_;
};

// WaitForMultipleObjects waits for the threads alone. MsgWaitForMultipleObjects
// behaves as on Windows: with wait-all it also waits for input, so a stop
// wait made with it would run out its time-out at every exit.
TEST(ThreadTest, WaitOutcomes) {
    struct Case {
        const char* name;
        bool messages;  // MsgWaitForMultipleObjects (QS_ALLINPUT), else WaitForMultipleObjects
        int threads;
        std::vector<int> endedBefore;  // released, and ended, before the wait
        std::vector<int> endedDuring;  // released while the wait runs
        bool inputQueued;              // a message waits in the caller's queue
        bool waitAll;
        DWORD timeout;
        DWORD expected;
    };
    // A wait that always ran out its time-out would trip the watchdog in the
    // cases with a one-minute time-out.
    const Case cases[] = {
        {"all end while waiting", false, 3, {}, {0, 1, 2}, false, true, 60000, WAIT_OBJECT_0},
        {"all ended already", false, 2, {0, 1}, {}, false, true, 60000, WAIT_OBJECT_0},
        {"one never ends", false, 3, {0, 2}, {}, false, true, 50, WAIT_TIMEOUT},
        {"no handles", false, 0, {}, {}, false, true, 50, WAIT_FAILED},
        {"any: the ended one", false, 3, {1}, {}, false, false, 60000, WAIT_OBJECT_0 + 1},
        {"any: none ends", false, 2, {}, {}, false, false, 50, WAIT_TIMEOUT},
        {"input ignored", false, 1, {}, {}, true, true, 50, WAIT_TIMEOUT},
        {"msg: all ended, no input", true, 2, {0, 1}, {}, false, true, 50, WAIT_TIMEOUT},
        {"msg: all ended and input", true, 2, {0, 1}, {}, true, true, 60000, WAIT_OBJECT_0},
        {"msg: input, one never ends", true, 2, {0}, {}, true, true, 50, WAIT_TIMEOUT},
        {"msg: any, input", true, 2, {}, {}, true, false, 60000, WAIT_OBJECT_0 + 2},
        {"msg: any, the ended one", true, 2, {1}, {}, false, false, 60000, WAIT_OBJECT_0 + 1},
        {"msg: no handles, input", true, 0, {}, {}, true, true, 60000, WAIT_OBJECT_0},
        {"msg: no handles, no input", true, 0, {}, {}, false, true, 50, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::Watchdog watchdog(LIMIT, c.name);
        // A queued input stays in the queue after a wait, so draining here keeps one case's
        // message from reaching the next case's wait.
        platformtest::drainQueue();
        Blockers blockers(c.threads);
        // Released and awaited, so these handles are already signaled when the wait starts.
        for (int i : c.endedBefore) {
            blockers.release(i);
            blockers.awaitEnd(i);
        }
        if (c.inputQueued) {
            ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 3, 0, 0));
        }
        // Releases happen while the wait is under way; with endedDuring empty this does nothing.
        std::thread releaser([&] {
            for (int i : c.endedDuring) blockers.release(i);
        });
        // Input is reported as WAIT_OBJECT_0 + count: with two threads "msg: any, input" gives
        // WAIT_OBJECT_0 + 2, and with no handles WAIT_OBJECT_0; WaitForMultipleObjects with count
        // 0 gives WAIT_FAILED instead.
        const auto count = static_cast<DWORD>(blockers.handles().size());
        const HANDLE* handles = blockers.handles().data();
        const DWORD result =
            c.messages
                ? MsgWaitForMultipleObjects(count, handles, c.waitAll, c.timeout, QS_ALLINPUT)
                : WaitForMultipleObjects(count, handles, c.waitAll, c.timeout);
        releaser.join();
        EXPECT_EQ(result, c.expected);
        // Releases every thread so the Blockers destructor can join them at once.
        for (int i = 0; i < c.threads; ++i) blockers.release(i);
    }
    // Removes the input the last case left queued.
    platformtest::drainQueue();
}

// Events as Windows has them: manual-reset ones stay signaled, auto-reset
// ones let one wait through; SetEvent from another thread wakes a waiter;
// threads and events mix in one wait.
TEST(ThreadTest, EventsInWaits) {
    fixtures::Watchdog watchdog(LIMIT);
    struct Case {
        const char* name;
        bool manualReset;
        bool initial;
        DWORD first;
        DWORD second;
    } cases[] = {
        {"manual, set", true, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {"auto, set", false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"manual, not set", true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE event = CreateEventA(nullptr, c.manualReset, c.initial, nullptr);
        ASSERT_NE(event, nullptr);
        // Each wait is 20 ms: an auto-reset event lets the first wait through and is reset by it,
        // so the second times out.
        EXPECT_EQ(WaitForSingleObject(event, 20), c.first);
        EXPECT_EQ(WaitForSingleObject(event, 20), c.second);
        EXPECT_TRUE(CloseHandle(event));
        // A second close of the same handle fails.
        EXPECT_FALSE(CloseHandle(event));
    }

    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The test waits INFINITE while the setter signals from another thread after 20 ms.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();

    Blockers blockers(1);
    // Index 0 is the thread and index 1 the event, which fixes the WAIT_OBJECT_0 + n results
    // below.
    HANDLE both[2] = {blockers.handles()[0], event};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event));
    // The set auto-reset event ends this wait at index 1 and is reset by it, so it is set again
    // for the next step.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(SetEvent(event));
    // Set then reset leaves the event unsignaled, so with the thread still running the next wait
    // times out.
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);
    blockers.release(0);
    // Once released the thread ends and, with the event still unsignaled, comes out as index 0.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(event));
    // The handle was closed just above, so the wait fails.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
}

// A message posted while the thread already waits ends the wait: nothing
// looks at the queue on a clock, so a missed wake-up would hang here until
// the watchdog fires.
TEST(ThreadTest, MessagePostedDuringAWaitEndsIt) {
    fixtures::Watchdog watchdog(LIMIT);
    platformtest::drainQueue();
    // A manual-reset event that is never set: only input can end the wait, reported as
    // WAIT_OBJECT_0 + 1 with one handle.
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const DWORD waiter = GetCurrentThreadId();
    for (int round = 0; round < 20; ++round) {
        std::thread poster([&] {
            // Sleeps of 0, 1 or 2 ms vary whether the post lands before or during the wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
            PostThreadMessageA(waiter, WM_USER + 4, static_cast<WPARAM>(round), 0);
        });
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, INFINITE, QS_ALLINPUT),
                  WAIT_OBJECT_0 + 1);
        poster.join();
        MSG msg;
        // The wait left the message queued; taking it here checks its round and empties the queue
        // for the next round.
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.wParam, static_cast<WPARAM>(round));
    }
    EXPECT_TRUE(CloseHandle(never));
}

TEST(ThreadTest, WaitForThreadsNeitherDispatchesNorEndsOnInput) {
    fixtures::Watchdog watchdog(LIMIT);
    platformtest::drainQueue();
    Blockers blockers(1);
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 9, 0, 0));
    // Wait-all with input queued and the thread still running times out after 50 ms, and the
    // message is still queued afterwards, neither taken nor dispatched.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, blockers.handles().data(), TRUE, 50, QS_ALLINPUT),
              WAIT_TIMEOUT);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 9);
}

TEST(ThreadTest, WaitOnAClosedHandleFails) {
    fixtures::Watchdog watchdog(LIMIT);
    HANDLE thread = startThread([] { return 0u; });
    // Waited until the thread ended before closing, so only the second close below fails.
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(CloseHandle(thread));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(thread));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Where a terminated thread may be when it is terminated: it must park at
// its next call into the platform, never return from it.
TEST(ThreadTest, TerminatedThreadEndsWithTheCodeAndParks) {
    // inside tells the test the thread has reached its body; returnedFromPlatform is set only if a
    // blocking call returns after termination.
    struct Shared {
        std::atomic<bool> inside{false};
        std::atomic<bool> returnedFromPlatform{false};
        CRITICAL_SECTION section;
    };
    struct Case {
        const char* name;
        std::function<void(Shared&)> body;  // must keep calling into the platform
    };
    const Case cases[] = {
        {"loop calling Sleep",
         [](Shared& shared) {
             for (;;) {
                 shared.inside.store(true);
                 Sleep(1);
             }
         }},
        {"loop calling PeekMessageA",
         [](Shared& shared) {
             MSG msg;
             for (;;) {
                 PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
                 shared.inside.store(true);
             }
         }},
        {"blocked in GetMessageA",
         [](Shared& shared) {
             MSG msg;
             PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
             shared.inside.store(true);
             GetMessageA(&msg, nullptr, 0, 0);
             shared.returnedFromPlatform.store(true);
         }},
        {"blocked entering a held critical section",
         [](Shared& shared) {
             shared.inside.store(true);
             EnterCriticalSection(&shared.section);
             shared.returnedFromPlatform.store(true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::Watchdog watchdog(LIMIT, c.name);
        // Shared with the abandoned thread, which keeps its reference.
        auto shared = std::make_shared<Shared>();
        // The test holds the section before the thread starts, so the last case blocks in
        // EnterCriticalSection until the test leaves it below.
        InitializeCriticalSection(&shared->section);
        EnterCriticalSection(&shared->section);
        unsigned id = 0;
        HANDLE thread = startThread(
            [shared, body = c.body] {
                body(*shared);
                return 1u;
            },
            0, &id);
        // Terminates only once the body has run, so the thread is inside one of the platform calls
        // or between two of them.
        ASSERT_TRUE(fixtures::waitUntil([&] { return shared->inside.load(); }));

        // The exit code, the signaled handle and the refused post all show the thread as ended at
        // once, though it only stops at its next platform call.
        ASSERT_TRUE(TerminateThread(thread, 0xDEADDEAD));
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, 0xDEADDEADu);
        EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);

        // Giving the section back lets a thread stuck entering it reach the
        // park check; it must not come out of EnterCriticalSection.
        LeaveCriticalSection(&shared->section);
        // Polls until the thread is reported parked; returnedFromPlatform staying false shows it
        // stopped inside the call it was in.
        EXPECT_TRUE(fixtures::waitUntil([&] { return isThreadParked(thread); }));
        EXPECT_FALSE(shared->returnedFromPlatform.load());
        // The parked thread let go of the section.
        EnterCriticalSection(&shared->section);
        LeaveCriticalSection(&shared->section);
        EXPECT_TRUE(CloseHandle(thread));
    }
}

TEST(ThreadTest, AbandonedThreadThatReturnsKeepsTheTerminationCode) {
    fixtures::Watchdog watchdog(LIMIT);
    struct Shared {
        std::atomic<bool> running{false};
        std::atomic<bool> release{false};
        std::atomic<bool> exited{false};
    };
    auto shared = std::make_shared<Shared>();
    // Destroyed when the thread exits, after the platform has seen its
    // start routine return.
    struct ExitFlag {
        std::shared_ptr<Shared> shared;
        ~ExitFlag() {
            if (shared) shared->exited.store(true);
        }
    };
    HANDLE thread = startThread([shared] {
        // thread_local, so its destructor runs as the thread exits, after the start routine
        // returned, and sets exited.
        thread_local ExitFlag flag;
        flag.shared = shared;
        shared->running.store(true);
        // No platform call: the thread cannot park before it returns.
        while (!shared->release.load()) std::this_thread::yield();
        return 5u;
    });
    ASSERT_TRUE(fixtures::waitUntil([&] { return shared->running.load(); }));
    // Terminated while spinning; once released the routine returns 5, yet the exit code stays 99
    // and the thread is never parked.
    ASSERT_TRUE(TerminateThread(thread, 99));
    shared->release.store(true);
    ASSERT_TRUE(fixtures::waitUntil([&] { return shared->exited.load(); }));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 99u);
    EXPECT_FALSE(isThreadParked(thread));
    CloseHandle(thread);
}

TEST(ThreadTest, CriticalSectionIsRecursiveAndFreedOnlyByTheLastLeave) {
    fixtures::Watchdog watchdog(LIMIT);
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // Entered twice and left once, so the section stays held once.
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);  // would deadlock if not re-entrant
    LeaveCriticalSection(&section);

    std::atomic<bool> started{false};
    std::atomic<bool> fullyLeft{false};
    std::atomic<bool> enteredAfterFullLeave{false};
    HANDLE other = startThread([&] {
        started.store(true);
        EnterCriticalSection(&section);
        // Records whether the test's last leave had happened by the time this entry succeeded.
        enteredAfterFullLeave.store(fullyLeft.load());
        LeaveCriticalSection(&section);
        return 0u;
    });
    ASSERT_TRUE(fixtures::waitUntil([&] { return started.load(); }));
    // Still held once: the other thread must stay out for a while.
    EXPECT_EQ(WaitForSingleObject(other, 50), WAIT_TIMEOUT);
    // Set before the last leave, so an entry that comes after it reads true.
    fullyLeft.store(true);
    LeaveCriticalSection(&section);
    joinThread(other);
    EXPECT_TRUE(enteredAfterFullLeave.load());
    DeleteCriticalSection(&section);
}

TEST(ThreadTest, LastErrorIsKeptPerThread) {
    fixtures::Watchdog watchdog(LIMIT);
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at 1, not ERROR_SUCCESS, so the check passes only if the thread stored its own value.
    std::atomic<DWORD> seenAtStart{1};
    std::atomic<DWORD> seenAfterFailure{0};
    HANDLE thread = startThread([&] {
        seenAtStart.store(GetLastError());
        // Posting to an id no thread has fails and sets this thread's last error alone.
        PostThreadMessageA(0xFFFFFFF0u, WM_USER, 0, 0);
        seenAfterFailure.store(GetLastError());
        return 0u;
    });
    joinThread(thread);
    EXPECT_EQ(seenAtStart.load(), ERROR_SUCCESS);
    EXPECT_EQ(seenAfterFailure.load(), ERROR_INVALID_THREAD_ID);
    // The test thread still sees the value it set before starting the other thread.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
