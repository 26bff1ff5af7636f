// Thread message queues: order across threads, filters, PM_NOREMOVE, and
// where WM_QUIT comes out.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "fixtures/Watchdog.h"
#include "platform/win32.h"
#include "support/ThreadSupport.h"

namespace {

using namespace std::chrono_literals;

// Draining in SetUp and TearDown limits each test's queue to what it posts itself.
class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override { platformtest::drainQueue(); }
    void TearDown() override { platformtest::drainQueue(); }

    // Posts to the calling thread's own queue; a failed ASSERT here leaves only this helper, and
    // the test goes on.
    void post(UINT message, WPARAM wParam = 0) {
        ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), message, wParam, 0));
    }

    // Messages left in the queue, in the order they come out.
    std::vector<UINT> remaining() {
        // Takes messages with PM_REMOVE until none is left, so the queue is empty afterwards.
        std::vector<UINT> messages;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) messages.push_back(msg.message);
        return messages;
    }

    fixtures::Watchdog watchdog_{30s};
};

TEST_F(MessageQueueTest, MessagesPostedFromAnotherThreadComeOutInOrder) {
    const DWORD self = GetCurrentThreadId();
    constexpr WPARAM COUNT = 500;
    // The poster cycles through three numbers and sends its index as wParam, so index 4 arrives as
    // WM_USER + 1 with wParam 4; it returns 1 at its first failed post, which joinThread then
    // reports.
    HANDLE poster = platformtest::startThread([self] {
        for (WPARAM i = 0; i < COUNT; ++i)
            if (!PostThreadMessageA(self, WM_USER + static_cast<UINT>(i % 3), i, 0)) return 1u;
        return 0u;
    });
    for (WPARAM i = 0; i < COUNT; ++i) {
        MSG msg;
        // GetMessageA blocks until the next post arrives, so the reader may run ahead of the
        // poster.
        ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
        ASSERT_EQ(msg.wParam, i);
        ASSERT_EQ(msg.message, WM_USER + static_cast<UINT>(i % 3));
    }
    EXPECT_EQ(platformtest::joinThread(poster), 0u);
}

TEST_F(MessageQueueTest, PeekFilterTakesTheFirstMessageInRangeAndLeavesTheRest) {
    struct Case {
        const char* name;
        UINT first;
        UINT last;
        bool found;
        UINT taken;
        std::vector<UINT> left;
    };
    // Posted in the order a, b, c, d but numbered 1, 5, 2, 30, so the range WM_USER + 2 to WM_USER
    // + 5 takes b, the first match in queue order, not c with the lower number.
    const UINT a = WM_USER + 1, b = WM_USER + 5, c = WM_USER + 2, d = WM_USER + 30;
    const Case cases[] = {
        {"0, 0 takes everything", 0, 0, true, a, {b, c, d}},
        {"range", WM_USER + 2, WM_USER + 5, true, b, {a, c, d}},
        {"single number", WM_USER + 2, WM_USER + 2, true, c, {a, b, d}},
        {"bounds inclusive", WM_USER + 30, WM_USER + 40, true, d, {a, b, c}},
        {"nothing in range", WM_USER + 10, WM_USER + 20, false, 0, {a, b, c, d}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case posts its own four messages; remaining() at the end empties the queue for the
        // next case.
        for (UINT message : {a, b, c, d}) post(message);
        MSG msg;
        // PM_NOREMOVE shows the same message that PM_REMOVE then takes.
        const BOOL peeked = PeekMessageA(&msg, nullptr, test.first, test.last, PM_NOREMOVE);
        EXPECT_EQ(peeked != 0, test.found);
        if (peeked) {
            EXPECT_EQ(msg.message, test.taken);
        }
        const BOOL taken = PeekMessageA(&msg, nullptr, test.first, test.last, PM_REMOVE);
        EXPECT_EQ(taken != 0, test.found);
        if (taken) {
            EXPECT_EQ(msg.message, test.taken);
        }
        EXPECT_EQ(remaining(), test.left);
    }
}

TEST_F(MessageQueueTest, QuitComesAfterTheMessagesPostedBeforeIt) {
    post(WM_USER + 1);
    post(WM_USER + 2);
    // The quit goes in after two posts; GetMessageA returns 0 for it with its code as wParam, and
    // the later post stays behind it.
    PostQuitMessage(57005);
    post(WM_USER + 3);
    MSG msg;
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_USER + 1);
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_USER + 2);
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 57005u);
    EXPECT_EQ(remaining(), std::vector<UINT>{WM_USER + 3});
}

// A running transfer on the window thread looks for a stop message with a
// filter; the quit message must stay for the message loop.
TEST_F(MessageQueueTest, AFilterForOneNumberLeavesQuitAndOtherMessagesQueued) {
    post(WM_USER + 7);
    PostQuitMessage(1);
    MSG msg;
    // With nothing numbered WM_USER + 1 queued the filtered peek fails and takes neither the post
    // nor the quit.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
    post(WM_USER + 1);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    EXPECT_EQ(remaining(), (std::vector<UINT>{WM_USER + 7, WM_QUIT}));
}

TEST_F(MessageQueueTest, PostMessageWithoutWindowPostsToTheOwnThread) {
    // A null window posts to the caller's thread queue; the message comes out with a null hwnd.
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 4, 3, 0));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.message, WM_USER + 4);
    EXPECT_EQ(msg.wParam, 3u);
}

}  // namespace
