// MessageBoxA on the X11 display: a real dialog window owned by the caller's
// window, answered from outside with xdotool while the owner's timers keep
// running.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "fixtures/Watchdog.h"
#include "fixtures/XvfbDisplay.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "support/LauncherHarness.h"

namespace {

using fixtures::XvfbDisplay;

// The class is registered once per process by SetUp, and each test's owner window is created from
// it.
constexpr const char* CLASS_NAME = "X11BoxOwner";
// Counts WM_TIMER messages that reach the owner. It is atomic because the helper thread reads it
// while the test thread, blocked inside MessageBoxA, increments it through the box's loop.
std::atomic<int> ownerTicks{0};

// The button row of a box: 75 x 23 buttons, 11 pixels from the right and
// bottom edges, 8 apart; OK left of Cancel.
constexpr int BUTTON_WIDTH = 75;
constexpr int BUTTON_HEIGHT = 23;
// With these values the centre of the rightmost button is 11 + 37 = 48 pixels in from the right
// edge and 11 + 11 = 22 up from the bottom edge.
constexpr int BUTTON_MARGIN = 11;
constexpr int BUTTON_GAP = 8;

// Counts each timer tick and passes every other message to DefWindowProcA. Ticks seen while the
// box is open therefore show that the box's loop still dispatches the owner's messages.
LRESULT ownerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        ++ownerTicks;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Formats an id as lowercase hex with an 0x prefix, so 4194305 becomes "0x400001". That form is
// searched for in xprop's WM_TRANSIENT_FOR output.
std::string hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// Uses CRLF line breaks, with one empty line between the first and second breaks, so the text has
// four lines. The line-break test relies on that.
const char* const QUESTION =
    "部分文件更新失败。请尝试以下操作：\r\n\r\n①点击[确定]继续尝试更新\r\n②点击[取消]关闭游戏！";

enum class Action { Key, ClickOk, ClickCancel };

// name goes into the caption and the test name, and key is read only when action is Action::Key.
// expected is what MessageBoxA must return.
struct BoxCase {
    const char* name;
    UINT buttons;
    Action action;
    const char* key;
    int expected;
};

// What the helper thread saw of the box while it was open.
struct Seen {
    // Holds the first match of the caption search. It stays 0 if nothing matched.
    unsigned long box = 0;
    // Read once, right after the box is found and before viewability is awaited. The click
    // positions and the centring checks use this value.
    fixtures::WindowGeometry geometry;
    std::string transientFor;
    std::string windowType;
    // Left at 0 unless the owner ticked at least three times after the box appeared.
    int ticksWhileOpen = 0;
    std::optional<fixtures::Screenshot> picture;
    // Empty on success. Each helper step that gives up writes its reason here, and every test
    // asserts it is still empty after MessageBoxA returns.
    std::string failure;
};

class X11MessageBox : public fixtures::XvfbTest {
protected:
    void SetUp() override {
        fixtures::XvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A function-local static runs the registration only once per process. Every later test
        // reuses the first result, so one failed registration fails them all.
        static const bool registered = [] {
            WNDCLASSEXA windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = ownerProc;
            windowClass.lpszClassName = CLASS_NAME;
            return RegisterClassExA(&windowClass) != 0;
        }();
        ASSERT_TRUE(registered);
        // A borderless pop-up that serves as the box's owner. Its X window id must appear in the
        // box's WM_TRANSIENT_FOR, and its geometry is the centre the box is checked against.
        owner_ = CreateWindowExA(0, CLASS_NAME, "owner", WS_POPUP, CW_USEDEFAULT, 0, CW_USEDEFAULT,
                                 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(owner_, nullptr);
        // Centres a 413 x 267 owner using integer division. The centring assertions compare
        // against the geometry read back from the server, not against these numbers.
        MoveWindow(owner_, (XvfbDisplay::SCREEN_WIDTH - 413) / 2,
                   (XvfbDisplay::SCREEN_HEIGHT - 267) / 2, 413, 267, FALSE);
        ShowWindow(owner_, SW_SHOWNORMAL);
        SetForegroundWindow(owner_);
        // The owner must be mapped before a box is shown for it, otherwise the box would have no
        // viewable window to be transient for.
        ASSERT_TRUE(fixtures::waitUntil([&] {
            const auto geometry = fixtures::windowGeometry(displayWindowId(owner_));
            return geometry && geometry->viewable;
        }));
        // Reset before the timer starts, so that counts left over from an earlier test do not leak
        // in.
        ownerTicks = 0;
        // Timer 7 fires every 20 ms, but ticks are only delivered while a loop on this thread
        // dispatches messages. In runBox that loop is MessageBoxA's.
        ASSERT_NE(SetTimer(owner_, 7, 20, nullptr), 0u);
    }

    void TearDown() override {
        if (owner_ != nullptr) DestroyWindow(owner_);
    }

    // Runs MessageBoxA on this thread while another thread finds the box by
    // its caption, looks at it, waits for the owner's timer to tick in the
    // box's loop, and then does `answer` to it.
    int runBox(const std::string& textUtf8, const std::string& captionUtf8, UINT type,
               const std::function<void(Seen&)>& answer, Seen& seen) {
        // The 60-second bound covers the whole exchange and is longer than the helper's own
        // 20-second search.
        fixtures::Watchdog watchdog(std::chrono::seconds(60), "message box test");
        // The helper writes into `seen` by reference. The test thread reads it only after join,
        // and join orders those writes before the reads.
        std::thread helper([&] {
            if (!fixtures::waitUntil(
                    [&] {
                        // Searches with the UTF-8 caption, because the X title arrives as UTF-8
                        // while MessageBoxA is given the ANSI form.
                        const auto found = fixtures::searchWindows({"--name", captionUtf8});
                        if (found.empty()) return false;
                        seen.box = found.front();
                        return true;
                    },
                    std::chrono::seconds(20))) {
                seen.failure = "no window named " + captionUtf8;
                return;
            }
            const auto geometry = fixtures::windowGeometry(seen.box);
            // If the first geometry read fails, the box is reported as never viewable, even if it
            // later appears.
            if (!geometry || !fixtures::waitUntil([&] {
                    const auto now = fixtures::windowGeometry(seen.box);
                    return now && now->viewable;
                })) {
                seen.failure = "the box never became viewable";
                return;
            }
            seen.geometry = *geometry;
            seen.transientFor =
                fixtures::runTool({"xprop", "-id", std::to_string(seen.box), "WM_TRANSIENT_FOR"})
                    .out;
            seen.windowType =
                fixtures::runTool({"xprop", "-id", std::to_string(seen.box), "_NET_WM_WINDOW_TYPE"})
                    .out;
            // Counting starts here, so only ticks delivered while the box is open are counted.
            const int start = ownerTicks.load();
            if (fixtures::waitUntil([&] { return ownerTicks.load() >= start + 3; }))
                seen.ticksWhileOpen = ownerTicks.load() - start;
            seen.picture = fixtures::captureWindow(seen.box);
            // Runs on the helper thread. MessageBoxA returns only after this answer closes the
            // box.
            answer(seen);
        });
        // Both strings go through apptest::ansi because MessageBoxA takes narrow strings. The
        // helper still searches with the UTF-8 caption.
        const std::string text = apptest::ansi(textUtf8);
        const std::string caption = apptest::ansi(captionUtf8);
        // Blocks this thread in the box's own message loop until the helper answers.
        const int result = MessageBoxA(owner_, text.c_str(), caption.c_str(), type);
        // Joining here keeps `seen` complete and stops the helper, whose lambda refers to this
        // frame's locals, from outliving them.
        helper.join();
        return result;
    }

    HWND owner_ = nullptr;
};

class X11MessageBoxAnswers : public X11MessageBox, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(X11MessageBoxAnswers, TheDialogAnswersAsTheUserDid) {
    const BoxCase& c = GetParam();
    // Each case gets its own caption, so the search and the closing check look only at this case's
    // box.
    const std::string caption = std::string("更新失败 ") + c.name;
    Seen seen;
    const int answer = runBox(
        QUESTION, caption, c.buttons | MB_ICONINFORMATION,
        [&](Seen& box) {
            if (c.action == Action::Key) {
                // To the focused window: the box must have taken the keyboard.
                if (!fixtures::runTool({"xdotool", "key", c.key}).ok) box.failure = "xdotool key";
                return;
            }
            // Worked example for a box 300 wide: right starts at 289; clicking OK on an OK/Cancel
            // box subtracts 83 to give 206, so x = 206 - 37 = 169. With MB_OK, OK is the rightmost
            // button and x is 252. In both cases y is the height minus 22.
            const bool okCancel = c.buttons == MB_OKCANCEL;
            int right = box.geometry.width - BUTTON_MARGIN;
            if (c.action == Action::ClickOk && okCancel) right -= BUTTON_WIDTH + BUTTON_GAP;
            const int x = right - BUTTON_WIDTH / 2;
            const int y = box.geometry.height - BUTTON_MARGIN - BUTTON_HEIGHT / 2;
            // With --window, xdotool takes the coordinates relative to the box's own window.
            if (!fixtures::runTool({"xdotool", "mousemove", "--window", std::to_string(box.box),
                                    std::to_string(x), std::to_string(y), "click", "1"})
                     .ok)
                box.failure = "xdotool click";
        },
        seen);
    ASSERT_TRUE(seen.failure.empty()) << seen.failure;
    EXPECT_EQ(answer, c.expected);

    EXPECT_NE(seen.windowType.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos)
        << seen.windowType;
    EXPECT_NE(seen.transientFor.find(hex(displayWindowId(owner_))), std::string::npos)
        << seen.transientFor << " owner " << hex(displayWindowId(owner_));
    EXPECT_GE(seen.ticksWhileOpen, 3) << "the owner's timer stopped while the box was open";
    // Centred on its owner.
    const auto owner = fixtures::windowGeometry(displayWindowId(owner_));
    ASSERT_TRUE(owner);
    // The centres may differ by one pixel, to allow for integer halving of odd sizes.
    EXPECT_NEAR(seen.geometry.x + seen.geometry.width / 2, owner->x + owner->width / 2, 1);
    EXPECT_NEAR(seen.geometry.y + seen.geometry.height / 2, owner->y + owner->height / 2, 1);
    // Gone once answered.
    EXPECT_TRUE(fixtures::waitUntil([&] {
        return fixtures::searchWindows({"--name", caption}).empty();
    }));
}

// EscapeAnswersOkWithoutCancel shows that Escape on an MB_OK box still returns IDOK.
INSTANTIATE_TEST_SUITE_P(
    Answers, X11MessageBoxAnswers,
    ::testing::Values(BoxCase{"ReturnAnswersOk", MB_OKCANCEL, Action::Key, "Return", IDOK},
                      BoxCase{"EscapeAnswersCancel", MB_OKCANCEL, Action::Key, "Escape", IDCANCEL},
                      BoxCase{"EscapeAnswersOkWithoutCancel", MB_OK, Action::Key, "Escape", IDOK},
                      BoxCase{"ClickOnOk", MB_OKCANCEL, Action::ClickOk, nullptr, IDOK},
                      BoxCase{"ClickOnCancel", MB_OKCANCEL, Action::ClickCancel, nullptr, IDCANCEL},
                      BoxCase{"ClickOnTheOnlyButton", MB_OK, Action::ClickOk, nullptr, IDOK}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

// Dark pixels (text) inside a rectangle of a picture.
int darkPixels(const fixtures::Screenshot& shot, int left, int top, int right, int bottom) {
    // Clips the rectangle to the picture, with right and bottom exclusive. It counts pixels whose
    // lowest two bytes are both below 0x60.
    int dark = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, shot.height); ++y)
        for (int x = std::max(left, 0); x < std::min(right, shot.width); ++x)
            if ((shot.at(x, y) & 0xFF) < 0x60 && ((shot.at(x, y) >> 8) & 0xFF) < 0x60) ++dark;
    return dark;
}

TEST_F(X11MessageBox, TheTextKeepsItsLineBreaksBesideTheInformationIcon) {
    Seen oneLine;
    Seen fourLines;
    auto pressEscape = [](Seen& box) {
        if (!fixtures::runTool({"xdotool", "key", "Escape"}).ok) box.failure = "xdotool key";
    };
    // The boxes run one after the other, each closed with Escape. OK is the only button on the
    // first box and Cancel is present on the second.
    runBox("更新文件失败！", "失败", MB_OK | MB_ICONINFORMATION, pressEscape, oneLine);
    ASSERT_TRUE(oneLine.failure.empty()) << oneLine.failure;
    runBox(QUESTION, "更新失败", MB_OKCANCEL | MB_ICONINFORMATION, pressEscape, fourLines);
    ASSERT_TRUE(fourLines.failure.empty()) << fourLines.failure;

    // The one-line box is as high as its icon (32 pixels) needs; four lines
    // (one of them empty) of at least 12 pixels each need more.
    EXPECT_GE(fourLines.geometry.height - oneLine.geometry.height, 4 * 12 - 32)
        << oneLine.geometry.height << " vs " << fourLines.geometry.height;
    ASSERT_TRUE(oneLine.picture && fourLines.picture);
    for (const Seen* box : {&oneLine, &fourLines}) {
        const fixtures::Screenshot& shot = *box->picture;
        // The text, right of the icon and above the button band.
        EXPECT_GT(darkPixels(shot, 64, 10, shot.width, shot.height - 45), 40);
        // The icon: a blue disc at the top left.
        int blue = 0;
        // Scans the 32 x 32 square starting at (20, 20). It counts pixels whose lowest byte is
        // above 0x90 and whose third byte is below 0x80.
        for (int y = 20; y < 52; ++y)
            for (int x = 20; x < 52; ++x) {
                const std::uint32_t p = shot.at(x, y);
                if ((p & 0xFF) > 0x90 && ((p >> 16) & 0xFF) < 0x80) ++blue;
            }
        EXPECT_GT(blue, 300) << "no information icon";
    }
}

}  // namespace
