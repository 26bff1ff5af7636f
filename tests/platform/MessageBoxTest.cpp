// Message boxes: the modal loop keeps the thread's messages flowing, ends on
// the quit message and leaves it queued, and without a display prints the
// texts and answers by itself.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "fixtures/Watchdog.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "support/Cp936.h"
#include "support/ThreadSupport.h"
#include "support/WindowSupport.h"

namespace {

using namespace std::chrono_literals;
using platformtest::TestWindow;

// Each test starts and ends with an empty thread queue, so a quit or post left behind cannot reach
// the next test; TearDown clears the answerer before draining so no answerer stays installed.
class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override { platformtest::drainQueue(); }
    void TearDown() override {
        setMessageBoxAnswerer(nullptr);
        platformtest::drainQueue();
    }

    fixtures::Watchdog watchdog_{30s};
};

// True when the window's recorded events, filtered to this one message number, are not empty.
bool seen(const TestWindow& window, UINT message) { return !window.events({message}).empty(); }

TEST_F(MessageBoxTest, ModalLoopDeliversTimersPostedAndSentMessagesUntilAnswered) {
    // The procedure answers WM_USER + 2 with 8, so a SendMessageA result of 8 in the worker proves
    // this procedure handled the sent message.
    TestWindow window([](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_USER + 2) return 8;
        return std::nullopt;
    });
    const HWND handle = window.create();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(SetTimer(handle, 1, 10, nullptr), 1u);
    ASSERT_TRUE(PostMessageA(handle, WM_USER + 1, 0, 0));
    // A worker's notification arrives while the box is open.
    std::atomic<LRESULT> sendResult{0};
    std::thread worker;
    int asked = 0;
    // The answerer is called repeatedly while the box is open, as asked counts; returning 0 keeps
    // the box open, and IDOK comes only once the timer, the post and the sent message have all
    // been seen, so the box closes only if its loop delivered all three.
    setMessageBoxAnswerer([&](HWND owner, const char* text, const char* caption, UINT type) {
        EXPECT_EQ(owner, handle);
        EXPECT_STREQ(text, "text");
        EXPECT_STREQ(caption, "caption");
        EXPECT_EQ(type, MB_OKCANCEL | MB_ICONINFORMATION);
        // Only the first call starts the worker, so the send is made while the modal loop already
        // runs and exactly one thread exists to join.
        if (asked++ == 0)
            worker =
                std::thread([&] { sendResult.store(SendMessageA(handle, WM_USER + 2, 0, 0)); });
        const bool all =
            seen(window, WM_TIMER) && seen(window, WM_USER + 1) && seen(window, WM_USER + 2);
        return all ? IDOK : 0;
    });
    EXPECT_EQ(MessageBoxA(handle, "text", "caption", MB_OKCANCEL | MB_ICONINFORMATION), IDOK);
    // The worker blocks in SendMessageA until this thread's loop handles the message, so it is
    // joined before its result is read.
    worker.join();
    EXPECT_EQ(sendResult.load(), 8);
    KillTimer(handle, 1);
}

TEST_F(MessageBoxTest, QuitEndsTheModalLoopAndStaysQueuedForTheOuterLoop) {
    struct Case {
        UINT type;
        int expected;
    };
    for (const Case& c : {Case{MB_OK | MB_ICONINFORMATION, IDOK},
                          Case{MB_OKCANCEL | MB_ICONINFORMATION, IDCANCEL}}) {
        SCOPED_TRACE(c.type);
        TestWindow window;
        const HWND handle = window.create();
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(PostMessageA(handle, WM_USER + 1, 0, 0));
        PostQuitMessage(57005);
        ASSERT_TRUE(PostMessageA(handle, WM_USER + 2, 0, 0));
        std::atomic<int> asked{0};
        setMessageBoxAnswerer([&](HWND, const char*, const char*, UINT) {
            asked.fetch_add(1);
            return 0;  // never answers
        });
        EXPECT_EQ(MessageBoxA(handle, "text", "caption", c.type), c.expected);
        EXPECT_GE(asked.load(), 1);
        // The message posted before the quit was handled inside the box;
        // the one after it waits behind the quit.
        EXPECT_TRUE(seen(window, WM_USER + 1));
        EXPECT_FALSE(seen(window, WM_USER + 2));
        MSG msg;
        // GetMessageA returns 0 for the quit, which shows the box left it queued; the next call
        // returns 1 with the post queued after it.
        ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
        EXPECT_EQ(msg.wParam, 57005u);
        ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
        EXPECT_EQ(msg.message, WM_USER + 2);
        // The answerer holds a reference to this iteration's asked, which ends with the iteration,
        // so it is removed before the next one.
        setMessageBoxAnswerer(nullptr);
    }
}

TEST_F(MessageBoxTest, WithoutDisplayTheBoxPrintsItsTextsAndAnswersByItsButtons) {
    struct Case {
        UINT type;
        int expected;
    };
    // ansi gives the CP936 bytes the box is called with, while the captured stderr is searched for
    // UTF-8, so the box has to convert its texts when it prints them.
    const std::string caption = cp936test::ansi("更新失败");
    const std::string text = cp936test::ansi("部分文件更新失败。\r\n①点击[确定]继续尝试更新");
    for (const Case& c : {Case{MB_OK | MB_ICONINFORMATION, IDOK},
                          Case{MB_OKCANCEL | MB_ICONINFORMATION, IDCANCEL}}) {
        SCOPED_TRACE(c.type);
        ::testing::internal::CaptureStderr();
        // With no owner and no display the box answers by itself: IDOK for an MB_OK box, IDCANCEL
        // for an MB_OKCANCEL one.
        const int answer = MessageBoxA(nullptr, text.c_str(), caption.c_str(), c.type);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.expected);
        EXPECT_NE(printed.find("更新失败"), std::string::npos) << printed;
        // The text is searched in two parts split at its CRLF, so the check does not depend on how
        // the line break is printed.
        EXPECT_NE(printed.find("部分文件更新失败。"), std::string::npos) << printed;
        EXPECT_NE(printed.find("①点击[确定]继续尝试更新"), std::string::npos) << printed;
    }
}

}  // namespace
