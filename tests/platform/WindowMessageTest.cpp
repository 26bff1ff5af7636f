// Window messages as the launcher's window sees them: creation and
// destruction sequences, retrieval order, timers, painting, and sends
// across threads (blocking, nested, to windows that are gone).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fixtures/Watchdog.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "support/ThreadSupport.h"
#include "support/WindowSupport.h"

namespace {

using namespace std::chrono_literals;
using platformtest::dispatched;
using platformtest::Event;
using platformtest::pump;
using platformtest::sent;
using platformtest::TestWindow;

// A tick count the test moves by hand.
std::atomic<DWORD> fakeTicks{0};
// Installed as the tick source by useFakeClock, so timer due times follow fakeTicks and only move
// when a test calls advance.
DWORD readFakeTicks() { return fakeTicks.load(); }

// Every test starts and ends with an empty message queue, so messages left by one test never show
// up in the next test's recorded events.
class WindowMessageTest : public ::testing::Test {
protected:
    void SetUp() override { platformtest::drainQueue(); }
    void TearDown() override {
        // The real clock comes back before the final drain, so later tests never read a counter
        // that an earlier test left behind.
        setTickCountSource(nullptr);
        platformtest::drainQueue();
    }

    // The start value is stored before the source is installed, so the first read already sees it.
    // A timer set right after this with a 10 ms period is due at 1010.
    void useFakeClock(DWORD start = 1000) {
        fakeTicks.store(start);
        setTickCountSource(&readFakeTicks);
    }
    // Only moves the clock. Timers that come due are delivered at the next pump, not here.
    void advance(DWORD milliseconds) { fakeTicks.fetch_add(milliseconds); }

    fixtures::Watchdog watchdog_{30s};
};

// Each case gives a handler (null means default processing for everything), whether create should
// return a handle, and the full message sequence through destruction.
TEST_F(WindowMessageTest, CreationAndDestructionSequences) {
    struct Case {
        const char* name;
        TestWindow::Handler handler;
        bool created;
        std::vector<Event> expected;
    };
    const Case cases[] = {
        {"created, then destroyed",
         nullptr,
         true,
         {sent(WM_NCCREATE), sent(WM_CREATE), sent(WM_DESTROY), sent(WM_NCDESTROY)}},
        {"WM_CREATE answers -1",
         [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
             // Refusing WM_CREATE makes create return null. The window already existed by then, so
             // WM_DESTROY and WM_NCDESTROY still arrive.
             if (message == WM_CREATE) return -1;
             return std::nullopt;
         },
         false,
         {sent(WM_NCCREATE), sent(WM_CREATE), sent(WM_DESTROY), sent(WM_NCDESTROY)}},
        {"WM_NCCREATE answers 0",
         [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
             // Refusing WM_NCCREATE stops creation before WM_CREATE, so only WM_NCDESTROY follows
             // and WM_DESTROY never comes.
             if (message == WM_NCCREATE) return 0;
             return std::nullopt;
         },
         false,
         {sent(WM_NCCREATE), sent(WM_NCDESTROY)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow window(c.handler);
        const HWND handle = window.create();
        EXPECT_EQ(handle != nullptr, c.created);
        // Only a created window is destroyed here. In the failing cases the expected list already
        // holds the destruction messages sent during create.
        if (handle != nullptr) {
            EXPECT_TRUE(IsWindow(handle));
            EXPECT_TRUE(DestroyWindow(handle));
            EXPECT_FALSE(IsWindow(handle));
        }
        // Compared only after destruction, so each list covers the window's whole life.
        EXPECT_EQ(window.events(), c.expected);
    }
}

TEST_F(WindowMessageTest, CloseByDefaultProcessingDestroysTheWindow) {
    TestWindow window;
    const HWND handle = window.create();
    ASSERT_NE(handle, nullptr);
    // Clearing drops the creation messages, so only what WM_CLOSE sets off is checked.
    window.clear();
    // With no handler, default processing destroys the window during the send itself, and the send
    // returns 0.
    EXPECT_EQ(SendMessageA(handle, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(window.events(),
              (std::vector<Event>{sent(WM_CLOSE), sent(WM_DESTROY), sent(WM_NCDESTROY)}));
}

// One of each kind is made pending before a single pump, which must then take them in the fixed
// order sent, posted, input, paint, timer, whatever order they were queued in.
TEST_F(WindowMessageTest, RetrievalOrderIsSentPostedInputPaintTimer) {
    useFakeClock();
    TestWindow window;
    const HWND handle = window.create(WS_POPUP | WS_VISIBLE);  // visible: needs paint
    ASSERT_NE(handle, nullptr);
    // With a window handle, SetTimer returns the id it was given.
    ASSERT_EQ(SetTimer(handle, 1, 10, nullptr), 1u);
    // At 1020 the 10 ms timer set at 1000 is overdue, so a WM_TIMER is waiting before the pump
    // starts.
    advance(20);
    ASSERT_TRUE(injectInputMessage(handle, WM_KEYDOWN, VK_ESCAPE, 0));
    ASSERT_TRUE(PostMessageA(handle, WM_USER + 1, 0, 0));
    std::atomic<LRESULT> sendResult{-1};
    std::thread sender([&] { sendResult.store(SendMessageA(handle, WM_USER + 2, 0, 0)); });
    // Waits until the other thread's send is actually queued. Pumping earlier could miss it and
    // make the order depend on timing.
    ASSERT_TRUE(
        fixtures::waitUntil([&] { return sentMessagesWaiting(GetCurrentThreadId()) == 1; }));
    window.clear();

    // The join must follow the pump, because the sender stays blocked until this thread handles
    // its message. sendResult starts at -1, so reading 0 shows the send returned the handler's
    // default result.
    pump();
    sender.join();
    EXPECT_EQ(sendResult.load(), 0);
    EXPECT_EQ(window.events(), (std::vector<Event>{sent(WM_USER + 2), dispatched(WM_USER + 1),
                                                   dispatched(WM_KEYDOWN, VK_ESCAPE),
                                                   dispatched(WM_PAINT), dispatched(WM_TIMER, 1)}));
}

TEST_F(WindowMessageTest, MessagesPostedFromAnotherThreadAreDispatchedInOrder) {
    TestWindow window;
    const HWND handle = window.create();
    ASSERT_NE(handle, nullptr);
    window.clear();
    // 200 posts give the other thread time to be still posting while this thread pumps, so order
    // is checked across interleaved retrieval.
    constexpr WPARAM COUNT = 200;
    std::thread poster([&] {
        for (WPARAM i = 0; i < COUNT; ++i) PostMessageA(handle, WM_USER + 1, i, 0);
    });
    // Pumps inside the wait, since posts keep arriving. The loop ends once all 200 are recorded,
    // and wParam then shows the order.
    ASSERT_TRUE(fixtures::waitUntil([&] {
        pump();
        return window.events().size() == COUNT;
    }));
    poster.join();
    std::vector<Event> expected;
    for (WPARAM i = 0; i < COUNT; ++i) expected.push_back(dispatched(WM_USER + 1, i));
    EXPECT_EQ(window.events(), expected);
}

// A 10 ms timer whose handler holds the thread for 100 ms yields one
// WM_TIMER afterwards, not the ten periods it missed.
TEST_F(WindowMessageTest, TimerThatFellBehindYieldsOneMessage) {
    useFakeClock();
    // Only the first WM_TIMER moves the clock, so the 100 ms jump happens once.
    bool blocked = false;
    TestWindow window([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_TIMER && !blocked) {
            blocked = true;
            advance(100);
        }
        return std::nullopt;
    });
    const HWND handle = window.create();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(SetTimer(handle, 7, 10, nullptr), 7u);
    struct Step {
        DWORD advance;
        std::size_t timerMessages;  // in total, after the step's pump
    };
    // Worked from a start of 1000, first due at 1010. At +10 the message comes at 1010, its
    // handler moves the clock to 1110, and the same pump yields one more (2 in total). The next is
    // then due at 1120: 1119 gives none, and 1120 gives the third.
    const Step steps[] = {
        {0, 0},   // not due yet
        {10, 2},  // due; after its handler held the thread for 100 ms, one more
                  // message stands for all the periods missed meanwhile
        {0, 2},   // and no more
        {9, 2},   // the next period counts from that message
        {1, 3},
    };
    for (const Step& step : steps) {
        advance(step.advance);
        pump();
        EXPECT_EQ(window.events({WM_TIMER}).size(), step.timerMessages);
    }
}

// Timer ids work apart from each other. Setting an existing id again restarts it with the new
// period, and a killed id cannot be killed a second time.
TEST_F(WindowMessageTest, TimersPerIdReplacedByRearmingAndKilled) {
    useFakeClock();
    TestWindow window;
    const HWND handle = window.create();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(SetTimer(handle, 1, 10, nullptr), 1u);
    ASSERT_EQ(SetTimer(handle, 2, 30, nullptr), 2u);
    advance(10);
    // At 1010 only timer 1 is due. Timer 2 is not due until 1030.
    pump();
    EXPECT_EQ(window.events({WM_TIMER}), (std::vector<Event>{dispatched(WM_TIMER, 1)}));

    window.clear();
    // Rearmed at 1010 with 50 ms, so it is next due at 1060. Had the old 10 ms timer stayed, it
    // would also fire at 1030.
    ASSERT_EQ(SetTimer(handle, 1, 50, nullptr), 1u);  // replaces the 10 ms timer 1
    advance(20);
    pump();
    EXPECT_EQ(window.events({WM_TIMER}), (std::vector<Event>{dispatched(WM_TIMER, 2)}));

    window.clear();
    EXPECT_TRUE(KillTimer(handle, 2));
    EXPECT_FALSE(KillTimer(handle, 2));
    // At 1060 the rearmed timer 1 fires. Killed timer 2 would also have been due then and must
    // stay silent.
    advance(30);
    pump();
    EXPECT_EQ(window.events({WM_TIMER}), (std::vector<Event>{dispatched(WM_TIMER, 1)}));
}

// Globals, because a timer procedure is a plain function pointer with no room for a capture. Only
// id 3 is counted, so other timers cannot change the count.
std::atomic<int> timerProcCalls{0};
std::atomic<HWND> timerProcWindow{nullptr};
void countingTimerProc(HWND window, UINT message, UINT_PTR id, DWORD) {
    if (message == WM_TIMER && id == 3) {
        timerProcWindow.store(window);
        timerProcCalls.fetch_add(1);
    }
}

TEST_F(WindowMessageTest, TimerWithProcedureCallsItInsteadOfTheWindow) {
    useFakeClock();
    timerProcCalls.store(0);
    TestWindow window;
    const HWND handle = window.create();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(SetTimer(handle, 3, 10, &countingTimerProc), 3u);
    advance(10);
    pump();
    EXPECT_EQ(timerProcCalls.load(), 1);
    EXPECT_EQ(timerProcWindow.load(), handle);
    // The procedure took the call, so the window's own handler never saw WM_TIMER.
    EXPECT_TRUE(window.events({WM_TIMER}).empty());
}

// The window is created without WS_VISIBLE. An invalid region must wait until the window is shown,
// and paint comes after posted messages.
TEST_F(WindowMessageTest, PaintOnlyForAVisibleWindowThatNeedsIt) {
    HDC paintDc = nullptr;
    TestWindow window([&](HWND handle, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message != WM_PAINT) return std::nullopt;
        PAINTSTRUCT paint;
        paintDc = BeginPaint(handle, &paint);
        EndPaint(handle, &paint);
        return 0;
    });
    const HWND handle = window.create();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(InvalidateRect(handle, nullptr, FALSE));
    pump();
    EXPECT_TRUE(window.events({WM_PAINT}).empty()) << "hidden";

    // ShowWindow returns whether the window was visible before. False here, and true on the second
    // call.
    EXPECT_FALSE(ShowWindow(handle, SW_SHOW));
    ASSERT_TRUE(PostMessageA(handle, WM_USER + 1, 0, 0));
    pump();
    pump();
    EXPECT_EQ(window.events({WM_PAINT, WM_USER + 1}),
              (std::vector<Event>{dispatched(WM_USER + 1), dispatched(WM_PAINT)}));
    EXPECT_TRUE(ShowWindow(handle, SW_SHOW));
    EXPECT_NE(paintDc, nullptr);
    // The test expects the DC from BeginPaint to be the same one GetDC returns for this window.
    // Releasing it returns 1.
    EXPECT_EQ(paintDc, GetDC(handle));
    EXPECT_EQ(ReleaseDC(handle, paintDc), 1);

    window.clear();
    // With no invalid region, UpdateWindow sends nothing. After InvalidateRect it sends WM_PAINT
    // straight to the handler, so the event is recorded as sent and the later pump has nothing
    // left to paint.
    UpdateWindow(handle);  // nothing to paint
    ASSERT_TRUE(InvalidateRect(handle, nullptr, FALSE));
    UpdateWindow(handle);  // paints at once, without the loop
    pump();
    EXPECT_EQ(window.events({WM_PAINT}), (std::vector<Event>{sent(WM_PAINT)}));
}

// The owner thread blocks in GetMessage. Its visible window gets a first WM_PAINT, and an
// invalidation from this thread must wake it for a second.
TEST_F(WindowMessageTest, InvalidatingFromAnotherThreadWakesTheOwnerInGetMessage) {
    std::atomic<HWND> handle{nullptr};
    std::atomic<int> paints{0};
    HANDLE owner = platformtest::startThread([&] {
        TestWindow window([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
            // fetch_add returns the old count, so only the second paint posts the quit that ends
            // the owner's loop.
            if (message == WM_PAINT && paints.fetch_add(1) == 1) PostQuitMessage(0);
            return std::nullopt;
        });
        handle.store(window.create(WS_POPUP | WS_VISIBLE));
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) platformtest::dispatch(msg);
        return 0u;
    });
    // Invalidating before the first paint would merge into that same paint, and the second would
    // never come.
    ASSERT_TRUE(fixtures::waitUntil([&] { return paints.load() == 1; }));
    ASSERT_TRUE(InvalidateRect(handle.load(), nullptr, FALSE));
    EXPECT_EQ(platformtest::joinThread(owner), 0u);
    EXPECT_EQ(paints.load(), 2);
}

TEST_F(WindowMessageTest, SendFromAWorkerReturnsTheResultOnlyAfterTheHandler) {
    std::atomic<bool> workerReturned{false};
    // Starts true, so the check also fails if the handler never runs.
    std::atomic<bool> returnedDuringHandler{true};
    TestWindow window([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message != WM_USER + 3) return std::nullopt;
        // The worker must still be waiting while the handler runs.
        returnedDuringHandler.store(
            fixtures::waitUntil([&] { return workerReturned.load(); }, 100ms));
        return 42;
    });
    const HWND handle = window.create();
    ASSERT_NE(handle, nullptr);
    std::atomic<LRESULT> result{0};
    HANDLE worker = platformtest::startThread([&] {
        result.store(SendMessageA(handle, WM_USER + 3, 0, 0));
        workerReturned.store(true);
        return 0u;
    });
    // The wait pumps so the incoming send is handled. It ends once the worker has the result.
    ASSERT_TRUE(fixtures::waitUntil([&] {
        pump();
        return workerReturned.load();
    }));
    platformtest::joinThread(worker);
    EXPECT_FALSE(returnedDuringHandler.load());
    EXPECT_EQ(result.load(), 42);
}

TEST_F(WindowMessageTest, PeekMessageHandlesSentMessagesWhateverItsFilter) {
    TestWindow window([](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_USER + 4) return 17;
        return std::nullopt;
    });
    const HWND handle = window.create();
    ASSERT_NE(handle, nullptr);
    window.clear();
    ASSERT_TRUE(PostMessageA(handle, WM_USER + 5, 0, 0));
    std::atomic<LRESULT> result{0};
    std::thread sender([&] { result.store(SendMessageA(handle, WM_USER + 4, 0, 0)); });
    ASSERT_TRUE(
        fixtures::waitUntil([&] { return sentMessagesWaiting(GetCurrentThreadId()) == 1; }));
    MSG msg;
    // The filter only admits WM_TIMER, and none is queued, so the call returns false. The pending
    // cross-thread send is still handled during the call.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    sender.join();
    EXPECT_EQ(result.load(), 17);
    EXPECT_EQ(window.events(), std::vector<Event>{sent(WM_USER + 4)});
    // The posted message was left alone.
    ASSERT_TRUE(PeekMessageA(&msg, handle, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 5);
}

// A window that goes with its thread: the test never destroys it, and the
// record stays reachable for the rest of the run.
TestWindow* windowLeftToItsThread(TestWindow::Handler handler) {
    static std::mutex mutex;
    // Each TestWindow lives in a unique_ptr, so its address stays fixed as the vector grows. The
    // mutex guards calls from the different threads the cases start.
    static auto* const windows = new std::vector<std::unique_ptr<TestWindow>>;
    std::lock_guard<std::mutex> lock(mutex);
    windows->push_back(std::make_unique<TestWindow>(std::move(handler)));
    return windows->back().get();
}

TEST_F(WindowMessageTest, SendToAWindowThatIsGoneReturnsZeroAtOnce) {
    // Shared between the test and each case's thread through shared_ptr, so a thread that runs
    // past its case still holds valid state. The handled count must stay 0, which shows the
    // handler never ran.
    struct Owner {
        std::atomic<HWND> handle{nullptr};
        std::atomic<bool> ready{false};
        std::atomic<bool> release{false};
        std::atomic<int> handled{0};
        TestWindow::Handler counting() {
            return [this](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
                if (message != WM_USER + 1) return std::nullopt;
                handled.fetch_add(1);
                return 42;
            };
        }
    };
    struct Case {
        const char* name;
        // Makes a window on another thread that is gone, or goes while the
        // test's send waits. Returns the thread's handle, if any.
        std::function<HANDLE(std::shared_ptr<Owner>)> prepare;
    };
    const Case cases[] = {
        {"destroyed by its thread",
         [](std::shared_ptr<Owner> owner) {
             // Destroys its own window and then stays alive until release. The window is gone
             // while its thread still runs.
             HANDLE thread = platformtest::startThread([owner] {
                 TestWindow* window = windowLeftToItsThread(owner->counting());
                 owner->handle.store(window->create());
                 DestroyWindow(window->handle());
                 owner->ready.store(true);
                 fixtures::waitUntil([&] { return owner->release.load(); });
                 return 0u;
             });
             fixtures::waitUntil([&] { return owner->ready.load(); });
             return thread;
         }},
        {"its thread has ended",
         [](std::shared_ptr<Owner> owner) {
             // The thread is joined at once, so the window goes with it. With no thread left to
             // join, the case returns null.
             std::thread([owner] {
                 owner->handle.store(windowLeftToItsThread(owner->counting())->create());
             }).join();
             return HANDLE{nullptr};
         }},
        {"its thread was terminated",
         [](std::shared_ptr<Owner> owner) {
             HANDLE thread = platformtest::startThread([owner] {
                 owner->handle.store(windowLeftToItsThread(owner->counting())->create());
                 MSG msg;
                 // Terminated while blocked here, so the window's thread ends without cleaning up.
                 GetMessageA(&msg, nullptr, 0, 0);  // parks here once terminated
                 return 0u;
             });
             fixtures::waitUntil([&] { return owner->handle.load() != nullptr; });
             TerminateThread(thread, 1);
             return thread;
         }},
        {"its thread ends while the sender waits",
         [](std::shared_ptr<Owner> owner) {
             HANDLE thread = platformtest::startThread([owner] {
                 owner->handle.store(windowLeftToItsThread(owner->counting())->create());
                 const DWORD self = GetCurrentThreadId();
                 // Ends without ever looking at its queue.
                 fixtures::waitUntil([&] { return sentMessagesWaiting(self) == 1; });
                 return 0u;
             });
             fixtures::waitUntil([&] { return owner->handle.load() != nullptr; });
             return thread;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = std::make_shared<Owner>();
        HANDLE thread = c.prepare(owner);
        const HWND handle = owner->handle.load();
        ASSERT_NE(handle, nullptr);
        // In the first three cases the send fails at once. In the last it returns when the owning
        // thread ends.
        EXPECT_EQ(SendMessageA(handle, WM_USER + 1, 0, 0), 0);
        EXPECT_FALSE(IsWindow(handle));
        // The last error is cleared first, so the code checked next is known to come from
        // PostMessageA.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(PostMessageA(handle, WM_USER + 1, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_EQ(owner->handled.load(), 0);
        // Lets the first case's thread leave its wait, so its join can finish.
        owner->release.store(true);
        if (thread != nullptr) platformtest::joinThread(thread);
    }
}

// While this thread is blocked sending to the other thread, it must handle that thread's send back
// to its own window. Otherwise each would wait on the other.
TEST_F(WindowMessageTest, NestedSendsBetweenTwoThreadsComplete) {
    TestWindow here([](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_USER + 2) return 5;
        return std::nullopt;
    });
    const HWND hereHandle = here.create();
    ASSERT_NE(hereHandle, nullptr);
    here.clear();
    std::atomic<HWND> thereHandle{nullptr};
    unsigned thereId = 0;
    HANDLE there = platformtest::startThread(
        [&] {
            // Its handler sends back to this thread's window while this
            // thread waits for it.
            TestWindow window([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
                // Returns the nested reply plus 10. With the reply 5, this thread's send gets 15.
                if (message == WM_USER + 1) return SendMessageA(hereHandle, WM_USER + 2, 0, 0) + 10;
                return std::nullopt;
            });
            thereHandle.store(window.create());
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) platformtest::dispatch(msg);
            return 0u;
        },
        0, &thereId);
    ASSERT_TRUE(fixtures::waitUntil([&] { return thereHandle.load() != nullptr; }));
    EXPECT_EQ(SendMessageA(thereHandle.load(), WM_USER + 1, 0, 0), 15);
    EXPECT_EQ(here.events(), std::vector<Event>{sent(WM_USER + 2)});
    // The other thread's loop ends on WM_QUIT, and joinThread returns its exit code 0.
    ASSERT_TRUE(PostThreadMessageA(thereId, WM_QUIT, 0, 0));
    EXPECT_EQ(platformtest::joinThread(there), 0u);
}

// Destroying a window discards its posted messages, pending paint and due timers. A message posted
// to the thread itself still comes through.
TEST_F(WindowMessageTest, DestroyedWindowTakesItsQueuedMessagesAndTimersAlong) {
    useFakeClock();
    TestWindow window;
    const HWND handle = window.create(WS_POPUP | WS_VISIBLE);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(SetTimer(handle, 1, 10, nullptr), 1u);
    ASSERT_TRUE(PostMessageA(handle, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 0, 0));
    // At 1050 the 10 ms timer is overdue, so it would fire if the window still existed.
    advance(50);
    ASSERT_TRUE(DestroyWindow(handle));
    window.clear();
    // pump returns the messages that had no window. Only the thread message is expected.
    const std::vector<MSG> threadMessages = pump();
    EXPECT_TRUE(window.events().empty());
    ASSERT_EQ(threadMessages.size(), 1u);
    EXPECT_EQ(threadMessages[0].message, WM_USER + 2);
    SetLastError(ERROR_SUCCESS);
    // Destroying an already destroyed handle fails with ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_FALSE(DestroyWindow(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowMessageTest, MessageOnlyWindowIsATargetWithoutPaint) {
    TestWindow window;
    // HWND_MESSAGE as parent makes a message-only window. It accepts posted messages, but it is
    // never shown and never painted.
    const HWND handle = window.create(0, HWND_MESSAGE);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(ShowWindow(handle, SW_SHOW));
    // The result is not checked. The test only requires that no WM_PAINT follows.
    InvalidateRect(handle, nullptr, FALSE);
    ASSERT_TRUE(PostMessageA(handle, WM_USER + 1, 0, 0));
    pump();
    EXPECT_EQ(window.events({WM_USER + 1, WM_PAINT}), std::vector<Event>{dispatched(WM_USER + 1)});
}

TEST_F(WindowMessageTest, PlacementAndScreen) {
    // A 1024 by 768 screen. The move below centres a 500 by 400 window: (1024-500)/2 = 262 and
    // (768-400)/2 = 184.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    TestWindow window;
    const HWND handle = window.create(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    ASSERT_NE(handle, nullptr);
    // Filled with 1s so that GetWindowRect must overwrite it. A fresh window has zero size.
    RECT rect{1, 1, 1, 1};
    ASSERT_TRUE(GetWindowRect(handle, &rect));
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.right, 0);
    EXPECT_EQ(rect.bottom, 0);
    ASSERT_TRUE(MoveWindow(handle, 262, 184, 500, 400, TRUE));
    ASSERT_TRUE(GetWindowRect(handle, &rect));
    EXPECT_EQ(rect.left, 262);
    EXPECT_EQ(rect.top, 184);
    // right = 262+500 = 762, bottom = 184+400 = 584.
    EXPECT_EQ(rect.right, 762);
    EXPECT_EQ(rect.bottom, 584);
    // A WS_POPUP window has no frame, so its client area equals the full 500 by 400.
    ASSERT_TRUE(GetClientRect(handle, &rect));
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 500);
    EXPECT_EQ(rect.bottom, 400);
    EXPECT_TRUE(SetForegroundWindow(handle));
}

TEST_F(WindowMessageTest, ClassesAreFoundCaseInsensitivelyAndRegisteredOnce) {
    ASSERT_NE(TestWindow::registerClass(), 0);
    WNDCLASSEXA again{};
    again.cbSize = sizeof(again);
    again.lpfnWndProc = &DefWindowProcA;
    // The lower-case name still matches the class already registered, since class names compare
    // without regard to case. Registration fails with ERROR_CLASS_ALREADY_EXISTS.
    again.lpszClassName = "platformtestwindow";
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(RegisterClassExA(&again), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    SetLastError(ERROR_SUCCESS);
    // An unknown class makes creation return null with ERROR_CANNOT_FIND_WND_CLASS.
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(WindowMessageTest, SystemCursorsAreDistinctAndSetCursorReturnsThePreviousOne) {
    const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    const HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
    ASSERT_NE(arrow, nullptr);
    ASSERT_NE(hand, nullptr);
    EXPECT_NE(arrow, hand);
    // A second load of a system cursor returns the same handle. Id 1 names no system cursor, so
    // loading it gives null.
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);

    // Sets a known cursor first, so the previous-cursor value returned by the next call is
    // predictable.
    SetCursor(arrow);
    EXPECT_EQ(SetCursor(hand), arrow);
    EXPECT_EQ(currentCursor(), hand);
    EXPECT_EQ(SetCursor(arrow), hand);
    EXPECT_EQ(currentCursor(), arrow);
}

}  // namespace
