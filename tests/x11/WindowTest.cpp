// The X11 display in this process, on the fixture's Xvfb server: windows
// made with the platform's functions are checked from outside with the X
// tools (xwininfo, xprop, xwd, xdotool), as a user's screen would show them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/Watchdog.h"
#include "fixtures/XvfbDisplay.h"
#include "platform/gdiplus.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "res/ResourceIds.h"
#include "support/LauncherHarness.h"

namespace {

using fixtures::XvfbDisplay;

// Registered once per process, with both icons and the arrow cursor, so the placement test can
// read the icons from _NET_WM_ICON.
constexpr const char* CLASS_NAME = "X11WindowTest";

// What the test window procedure saw, on the test's thread.
struct Input {
    // A raw copy of a message's fields, compared field by field against each case's expected list.
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Filled by the window procedure on the test thread and cleared in SetUp. It is not synchronised,
// so it is only read on the thread that pumps messages.
std::vector<Input> inputs;
// Counted so the uncover test can see that a repaint was requested.
int paints = 0;
std::atomic<int> ticks{0};
// The hand shows over this rectangle (inclusive), as over the launcher's
// close button.
constexpr RECT HAND_AREA{391, 5, 408, 22};

LRESULT testWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_MOUSEMOVE: {
            // Takes the low and high words of lParam as client x and y, the same packing as
            // point() below.
            const LONG x = LOWORD(static_cast<std::uintptr_t>(lParam));
            const LONG y = HIWORD(static_cast<std::uintptr_t>(lParam));
            // The bounds are inclusive. (408, 22) therefore asks for the hand and (409, 22) for
            // the arrow, which the cursor test walks across.
            const bool over = x >= HAND_AREA.left && x <= HAND_AREA.right && y >= HAND_AREA.top &&
                              y <= HAND_AREA.bottom;
            (void)SetCursor(LoadCursorA(nullptr, over ? IDC_HAND : IDC_ARROW));
            inputs.push_back({message, wParam, lParam});
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_KEYDOWN:
            inputs.push_back({message, wParam, lParam});
            return 0;
        // Draws nothing. BeginPaint and EndPaint are still called so each WM_PAINT is answered,
        // and the count is all the tests need.
        case WM_PAINT: {
            ++paints;
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_TIMER:
            ++ticks;
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Handles the thread's messages until `condition` holds; false at the deadline.
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // On each poll, every queued message is dispatched before the condition is checked. State that
    // the window procedure updates is therefore visible on the same pass.
    return fixtures::waitUntil(
        [&] {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            return condition();
        },
        timeout);
}

// Gives the X window id in decimal, the form passed to xprop -id and xdotool --window here.
std::string xid(unsigned long window) { return std::to_string(window); }

class X11Window : public fixtures::XvfbTest {
protected:
    void SetUp() override {
        fixtures::XvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        static const bool registered = [] {
            WNDCLASSEXA windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = testWindowProc;
            windowClass.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_LARGE));
            windowClass.hIconSm = LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_SMALL));
            windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
            windowClass.lpszClassName = CLASS_NAME;
            return RegisterClassExA(&windowClass) != 0;
        }();
        ASSERT_TRUE(registered);
        static const bool graphicsStarted = [] {
            ULONG_PTR token = 0;
            const GdiplusStartupInput input;
            return GdiplusStartup(&token, &input, nullptr) == Ok;
        }();
        ASSERT_TRUE(graphicsStarted);
        // These globals are shared by every test in the process, so each test starts from empty
        // counts.
        inputs.clear();
        paints = 0;
        ticks = 0;
    }

    void TearDown() override {
        // A test that destroys one of its windows itself pops it from windows_ first, so no window
        // is destroyed twice.
        for (HWND window : windows_) DestroyWindow(window);
    }

    // A shown pop-up placed as the launcher places its window: centred on
    // the screen, (screen - size) / 2. Waits until the server shows it.
    HWND makePopup(int width, int height, const std::string& titleUtf8 = "x11 test window") {
        const std::string title = apptest::ansi(titleUtf8);
        HWND window = CreateWindowExA(0, CLASS_NAME, title.c_str(), WS_POPUP, CW_USEDEFAULT, 0,
                                      CW_USEDEFAULT, 0, nullptr, nullptr, nullptr, nullptr);
        // A window that was created but never shown stays in windows_, so TearDown still destroys
        // it even though nullptr is returned.
        if (window == nullptr) return nullptr;
        windows_.push_back(window);
        // Integer division truncates odd differences. On a screen 1024 wide, a 413-wide window
        // goes to (1024 - 413) / 2 = 305.
        MoveWindow(window, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                   (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, FALSE);
        ShowWindow(window, SW_SHOWNORMAL);
        SetForegroundWindow(window);
        // The id can be 0 until the display side has made an X window, so the wait keeps pumping
        // and polling.
        const bool shown = pumpUntil([&] {
            const unsigned long id = displayWindowId(window);
            if (id == 0) return false;
            const auto geometry = fixtures::windowGeometry(id);
            return geometry && geometry->viewable;
        });
        return shown ? window : nullptr;
    }

    std::vector<HWND> windows_;
};

// --- placement -----------------------------------------------------------

struct PlacementCase {
    int width;
    int height;
    const char* titleUtf8;
};

class X11Placement : public X11Window, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(X11Placement, APopupIsReallyItsSizeCentredUndecoratedAndNamed) {
    const PlacementCase& c = GetParam();
    // The centring expectations below use the Xvfb size, so the system metrics must agree with it.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), XvfbDisplay::SCREEN_WIDTH);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), XvfbDisplay::SCREEN_HEIGHT);
    HWND window = makePopup(c.width, c.height, c.titleUtf8);
    ASSERT_NE(window, nullptr);
    const unsigned long id = displayWindowId(window);

    const auto geometry = fixtures::windowGeometry(id);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, c.width);
    EXPECT_EQ(geometry->height, c.height);
    EXPECT_EQ(geometry->x, (XvfbDisplay::SCREEN_WIDTH - c.width) / 2);
    EXPECT_EQ(geometry->y, (XvfbDisplay::SCREEN_HEIGHT - c.height) / 2);
    // Managed (so it can have the keyboard), but asks for no decorations.
    EXPECT_FALSE(geometry->overrideRedirect);
    const auto motif = fixtures::runTool({"xprop", "-id", xid(id), "_MOTIF_WM_HINTS"});
    // In _MOTIF_WM_HINTS, flags 0x2 marks the decorations field as set, and that field is 0, so
    // the window asks for no decorations.
    EXPECT_NE(motif.out.find("= 0x2, 0x0, 0x0"), std::string::npos) << motif.out;

    // The title arrives as UTF-8, whatever the program gave in CP936.
    EXPECT_EQ(fixtures::searchWindows({"--name", std::string("^") + c.titleUtf8 + "$"}),
              std::vector<unsigned long>{id});
    // Both class icons, decoded from their PNG resources.
    const auto icons = fixtures::runTool({"xprop", "-id", xid(id), "_NET_WM_ICON"});
    // Only the first 200 characters of the long icon dump are printed on failure.
    EXPECT_NE(icons.out.find("Icon (32 x 32)"), std::string::npos) << icons.out.substr(0, 200);
    EXPECT_NE(icons.out.find("Icon (16 x 16)"), std::string::npos) << icons.out.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Sizes, X11Placement,
                         ::testing::Values(PlacementCase{413, 267, "欢乐棋牌，精彩随时开局"},
                                           // odd differences: the centre truncates
                                           PlacementCase{300, 201, "plain title"}));

// --- contents ------------------------------------------------------------

// Copies a frame to the window the way the launcher's renderer does: drawn
// into a memory bitmap, then one BitBlt. Coloured blocks (distinct red,
// green and blue values) and anti-aliased text make every pixel count.
void presentFrame(HWND window, int width, int height) {
    HDC windowDc = GetDC(window);
    HDC back = CreateCompatibleDC(windowDc);
    HBITMAP backBitmap = CreateCompatibleBitmap(windowDc, width, height);
    SelectObject(back, backBitmap);
    GpGraphics* graphics = nullptr;
    GdipCreateFromHDC(back, &graphics);
    // Fills the back buffer with 0xFF203040. Pixel (300, 5) keeps that colour, because the blocks
    // end at x 211 and the text starts at y 120.
    GdipGraphicsClear(graphics, 0xFF203040);
    const ARGB colours[] = {0xFF123456, 0xFFFEDCBA, 0xFF00FF00, 0xFFFF0000, 0xFF0000FF};
    // Block i is 37 x 23 at (10 + 41i, 12 + 7i). Block 0 covers x 10..46 and y 12..34, which
    // includes (20, 20). Block 1 covers x 51..87 and y 19..41, which includes (61, 27).
    for (int i = 0; i < 5; ++i) {
        // Each block is cleared in its own memory DC and copied in, so BitBlt between two memory
        // DCs is exercised as well.
        HDC block = CreateCompatibleDC(windowDc);
        HBITMAP blockBitmap = CreateCompatibleBitmap(windowDc, 37, 23);
        SelectObject(block, blockBitmap);
        GpGraphics* blockGraphics = nullptr;
        GdipCreateFromHDC(block, &blockGraphics);
        GdipGraphicsClear(blockGraphics, colours[i]);
        GdipDeleteGraphics(blockGraphics);
        BitBlt(back, 10 + i * 41, 12 + i * 7, 37, 23, block, 0, 0, SRCCOPY);
        DeleteDC(block);
        DeleteObject(blockBitmap);
    }
    GpFontFamily* family = nullptr;
    GdipGetGenericFontFamilySansSerif(&family);
    GpFont* font = nullptr;
    GdipCreateFont(family, 11, 0, UnitPoint, &font);
    GdipDeleteFontFamily(family);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(0xFFFFFFFF, &brush);
    // The layout box starts 120 pixels down, below every block.
    const RectF box{0, 120, static_cast<REAL>(width), static_cast<REAL>(height)};
    const std::u16string text = u"更新中，请稍候……42%";
    GdipDrawString(graphics, reinterpret_cast<const WCHAR*>(text.c_str()),
                   static_cast<INT>(text.size()), font, &box, nullptr,
                   reinterpret_cast<GpBrush*>(brush));
    GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
    GdipDeleteFont(font);
    GdipDeleteGraphics(graphics);
    // The single copy to the window. readWindowFrame returns this frame for the comparison.
    BitBlt(windowDc, 0, 0, width, height, back, 0, 0, SRCCOPY);
    DeleteDC(back);
    DeleteObject(backBitmap);
    ReleaseDC(window, windowDc);
}

// Whether a screenshot of the window equals the frame the platform keeps for
// it (what BitBlt copied), pixel for pixel.
::testing::AssertionResult screenShowsFrame(HWND window) {
    int width = 0, height = 0;
    std::vector<std::uint32_t> frame;
    // Fails if no frame has been copied to the window, before any screenshot is taken.
    if (!readWindowFrame(window, &width, &height, &frame))
        return ::testing::AssertionFailure() << "nothing was copied to the window";
    const auto shot = fixtures::captureWindow(displayWindowId(window));
    if (!shot) return ::testing::AssertionFailure() << "xwd took no picture";
    // The sizes must match before any pixels are compared.
    if (shot->width != width || shot->height != height)
        return ::testing::AssertionFailure() << "screenshot " << shot->width << "x" << shot->height
                                             << ", frame " << width << "x" << height;
    int differing = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The frame is stored row-major with width pixels per row. Every difference is
            // counted, but only the first position is kept for the message.
            if (shot->at(x, y) != frame[static_cast<std::size_t>(y) * width + x]) {
                if (differing++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << differing << " pixels differ, the first at (" << firstX << ", " << firstY
           << "): screen " << std::hex << shot->at(firstX, firstY) << ", frame "
           << frame[static_cast<std::size_t>(firstY) * width + firstX];
}

TEST_F(X11Window, WhatBitBltCopiedIsWhatTheScreenShows) {
    HWND window = makePopup(413, 267);
    ASSERT_NE(window, nullptr);
    presentFrame(window, 413, 267);
    // The blocks are in the frame where they were put, so the comparison
    // below compares a real picture.
    int width = 0, height = 0;
    std::vector<std::uint32_t> frame;
    ASSERT_TRUE(readWindowFrame(window, &width, &height, &frame));
    // Frame pixels are addressed as y * 413 + x.
    EXPECT_EQ(frame[static_cast<std::size_t>(20) * 413 + 20], 0xFF123456u);
    EXPECT_EQ(frame[static_cast<std::size_t>(27) * 413 + 61], 0xFFFEDCBAu);
    EXPECT_EQ(frame[static_cast<std::size_t>(5) * 413 + 300], 0xFF203040u);

    // The server may show the frame a little later, so the wait repeats the comparison. The final
    // check then reports which pixels differ.
    EXPECT_TRUE(fixtures::waitUntil([&] { return bool(screenShowsFrame(window)); }));
    EXPECT_TRUE(screenShowsFrame(window));
}

TEST_F(X11Window, AnUncoveredWindowIsRedrawnFromItsLastFrameAndGetsPaint) {
    HWND window = makePopup(413, 267);
    ASSERT_NE(window, nullptr);
    presentFrame(window, 413, 267);
    // The window must be showing its frame and have painted at least once, so that the later paint
    // count measures only the uncover.
    ASSERT_TRUE(pumpUntil([&] { return paints > 0 && bool(screenShowsFrame(window)); }));

    // Another window over it, black where nothing was drawn, then gone: the
    // server has no copy of what was under it.
    HWND cover = makePopup(413, 267, "cover");
    ASSERT_NE(cover, nullptr);
    ASSERT_FALSE(screenShowsFrame(window)) << "the cover did not cover";
    const int paintsBefore = paints;
    DestroyWindow(cover);
    // Popped so TearDown does not destroy the cover a second time.
    windows_.pop_back();

    // The repaint request has to arrive through this thread's queue, so the wait pumps messages.
    EXPECT_TRUE(pumpUntil([&] { return paints > paintsBefore; }))
        << "no WM_PAINT after the window was uncovered";
    EXPECT_TRUE(fixtures::waitUntil([&] { return bool(screenShowsFrame(window)); }));
    EXPECT_TRUE(screenShowsFrame(window));
}

// --- cursor and input ----------------------------------------------------

TEST_F(X11Window, TheCursorBecomesTheHandWhereTheHandlerAsksForIt) {
    HWND window = makePopup(413, 267);
    ASSERT_NE(window, nullptr);
    const std::string id = xid(displayWindowId(window));
    struct Step {
        int x;
        int y;
        const char* cursor;
    };
    // The steps probe the edges of HAND_AREA: (391, 5) and (408, 22) are its inclusive corners,
    // (399, 13) is inside it, and (409, 22) lies one pixel past it.
    const Step steps[] = {{100, 100, "arrow"}, {399, 13, "hand"}, {408, 22, "hand"},
                          {409, 22, "arrow"},  {391, 5, "hand"},  {200, 150, "arrow"}};
    for (const Step& step : steps) {
        ASSERT_TRUE(fixtures::runTool({"xdotool", "mousemove", "--window", id,
                                       std::to_string(step.x), std::to_string(step.y)})
                        .ok);
        // Pumping lets WM_MOUSEMOVE reach the window procedure, whose SetCursor call changes the
        // cursor the screen shows.
        EXPECT_TRUE(pumpUntil([&] { return displayedCursorName() == step.cursor; }))
            << "at (" << step.x << ", " << step.y << ") the screen shows \""
            << displayedCursorName() << "\", expected " << step.cursor;
    }
}

struct InputCase {
    const char* name;
    std::vector<std::string> xdotool;  // after "xdotool"; WINDOW stands for the window id
    std::vector<Input> expected;
};

// Packs y into the high word and x into the low word, so point(408, 22) = 22 * 65536 + 408 =
// 1442200.
LPARAM point(int x, int y) { return static_cast<LPARAM>(y << 16 | x); }

class X11Input : public X11Window, public ::testing::WithParamInterface<InputCase> {};

TEST_P(X11Input, ServerEventsArriveAsWindowMessagesInOrder) {
    const InputCase& c = GetParam();
    HWND window = makePopup(413, 267);
    ASSERT_NE(window, nullptr);
    std::vector<std::string> argv = {"xdotool"};
    // Swaps the placeholder for the window's decimal X id and leaves every other argument
    // unchanged.
    for (const std::string& arg : c.xdotool)
        argv.push_back(arg == "WINDOW" ? xid(displayWindowId(window)) : arg);
    const auto run = fixtures::runTool(argv);
    ASSERT_TRUE(run.ok) << run.err;

    EXPECT_TRUE(pumpUntil([&] { return inputs.size() >= c.expected.size(); }))
        << inputs.size() << " of " << c.expected.size() << " messages";
    // The count must be exact, so extra or duplicated messages fail the case.
    ASSERT_EQ(inputs.size(), c.expected.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(inputs[i].message, c.expected[i].message) << "message " << i;
        EXPECT_EQ(inputs[i].wParam, c.expected[i].wParam) << "message " << i;
        if (inputs[i].message == WM_KEYDOWN)  // repeat count 1; the scan code varies
            EXPECT_EQ(inputs[i].lParam & 0xFFFF, 1) << "message " << i;
        else
            EXPECT_EQ(inputs[i].lParam, c.expected[i].lParam) << "message " << i;
    }
}

// For keys, expected lParam is 1, and only its low word (the repeat count) is compared. Only the
// button-down message carries MK_LBUTTON. In a 413 x 267 window, (412, 266) is the last client
// pixel.
INSTANTIATE_TEST_SUITE_P(
    Events, X11Input,
    ::testing::Values(InputCase{"Escape", {"key", "Escape"}, {{WM_KEYDOWN, VK_ESCAPE, 1}}},
                      InputCase{"Return", {"key", "Return"}, {{WM_KEYDOWN, VK_RETURN, 1}}},
                      InputCase{"Move",
                                {"mousemove", "--window", "WINDOW", "123", "45"},
                                {{WM_MOUSEMOVE, 0, point(123, 45)}}},
                      InputCase{"ClickOnCloseButton",
                                {"mousemove", "--window", "WINDOW", "408", "22", "click", "1"},
                                {{WM_MOUSEMOVE, 0, point(408, 22)},
                                 {WM_LBUTTONDOWN, 0x0001 /* MK_LBUTTON */, point(408, 22)},
                                 {WM_LBUTTONUP, 0, point(408, 22)}}},
                      // The far corner of the client area still belongs to it.
                      InputCase{"ClickInTheLastPixel",
                                {"mousemove", "--window", "WINDOW", "412", "266", "click", "1"},
                                {{WM_MOUSEMOVE, 0, point(412, 266)},
                                 {WM_LBUTTONDOWN, 0x0001, point(412, 266)},
                                 {WM_LBUTTONUP, 0, point(412, 266)}}}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

}  // namespace
