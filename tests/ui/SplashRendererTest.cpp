// The splash window's layout, frames and animations, read back from the
// headless window. Geometry is checked with marked pictures of the shipped
// sizes (every part of the frame tells by its colour where it was drawn);
// placement and the close rectangle with the shipped pictures themselves.

#include <atomic>

#include "support/SplashSupport.h"

namespace uitest {
namespace {

constexpr int FILL_X = 67;
constexpr int FILL_ROW = 220;   // a row of the fill that the glint leaves alone
constexpr int GLINT_ROW = 217;  // the glint's only drawn row
constexpr int MARKER_TAG_Y = 208 + MARKER_TAG_ROW;

bool isMarkerColor(std::uint32_t pixel) {
    return pixel == MARKER_COLORS[0] || pixel == MARKER_COLORS[1] || pixel == MARKER_COLORS[2];
}
bool isGlintColor(std::uint32_t pixel) { return (pixel & 0xFFFFFF00u) == 0xFFF0F000u; }

// Left edge and frame of the marker, from its tag.
struct MarkerSeen {
    int left = -1;
    int frameIndex = -1;
};
MarkerSeen markerIn(const Frame& f) {
    for (int x = 0; x < f.width; ++x) {
        const std::uint32_t pixel = f.at(x, MARKER_TAG_Y);
        for (int i = 0; i < 3; ++i)
            if (pixel == MARKER_COLORS[i]) return MarkerSeen{x, i};
    }
    return {};
}

std::atomic<DWORD> fakeTick{0};
DWORD readFakeTick() { return fakeTick.load(); }

TEST_F(SplashTest, WindowTakesTheBackgroundSizeCentredOnTheScreenWithCloseTopRight) {
    start();
    RECT placed{};
    ASSERT_TRUE(GetWindowRect(window, &placed));
    // 1024 x 768 headless screen: ((1024 - 413) / 2, (768 - 267) / 2).
    EXPECT_EQ(placed.left, 305);
    EXPECT_EQ(placed.top, 250);
    EXPECT_EQ(placed.right - placed.left, 413);
    EXPECT_EQ(placed.bottom - placed.top, 267);
    EXPECT_EQ(renderer->window(), window);
    EXPECT_EQ(renderer->closeRect().left, 391);
    EXPECT_EQ(renderer->closeRect().top, 5);
    EXPECT_EQ(renderer->closeRect().right, 408);
    EXPECT_EQ(renderer->closeRect().bottom, 22);
    const Frame f = paintFrame();
    EXPECT_EQ(f.width, 413);
    EXPECT_EQ(f.height, 267);
}

TEST_F(SplashTest, SecondInitChangesNothing) {
    start();
    ASSERT_TRUE(MoveWindow(window, 3, 4, 413, 267, FALSE));
    const RECT closeBefore = renderer->closeRect();
    HWND other = createWindow();
    EXPECT_TRUE(renderer->init(other));
    EXPECT_EQ(renderer->window(), window);
    RECT placed{};
    GetWindowRect(window, &placed);
    EXPECT_EQ(placed.left, 3);
    EXPECT_EQ(placed.top, 4);
    GetWindowRect(other, &placed);
    EXPECT_EQ(placed.right - placed.left, 0) << "the second window was not sized";
    EXPECT_EQ(std::memcmp(&closeBefore, &renderer->closeRect(), sizeof closeBefore), 0);
}

TEST_F(SplashTest, FrameHasBackgroundBarTextsAndCloseButtonInPlace) {
    pictures.markAll();
    start();
    const Frame f = paintFrame();
    struct Case {
        int x, y;
        std::uint32_t color;
    } cases[] = {
        {0, 0, BACKGROUND_COLOR},     {412, 266, BACKGROUND_COLOR},
        {59, 210, TROUGH_COLOR},      {352, 231, TROUGH_COLOR},  // trough at (59, 210)
        {58, 210, BACKGROUND_COLOR},  {59, 209, BACKGROUND_COLOR},
        {353, 231, BACKGROUND_COLOR}, {352, 232, BACKGROUND_COLOR},
        {391, 5, CLOSE_COLOR},        {407, 21, CLOSE_COLOR},  // close at (391, 5)
        {390, 5, BACKGROUND_COLOR},   {408, 21, BACKGROUND_COLOR},
        {391, 4, BACKGROUND_COLOR},   {391, 22, BACKGROUND_COLOR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.at(c.x, c.y), c.color) << std::hex << "at " << std::dec << c.x << "," << c.y;

    // The white status line from y 197, the dark red tip line from y 242.
    bool white = false, red = false, elsewhere = false;
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            const std::uint32_t p = f.at(x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            const bool isWhite = r > 0xE0 && g > 0xE0 && b > 0xE0;
            const bool isRed = r > 0x60 && g < 0x50 && b < 0x60 && !isMarkerColor(p);
            if (isWhite && p != CLOSE_COLOR) (y >= 197 && y < 216 ? white : elsewhere) = true;
            if (isRed) (y >= 242 ? red : elsewhere) = true;
        }
    }
    EXPECT_TRUE(white) << "status line";
    EXPECT_TRUE(red) << "tip line";
    EXPECT_FALSE(elsewhere) << "text outside its line";
}

TEST_F(SplashTest, FillWidthAndMarkerFollowTheProgress) {
    pictures.markAll();
    start();
    struct Case {
        LONG received, total, skipped;
        int shown;       // fill columns
        int markerLeft;  // trunc(41 + L)
    } cases[] = {
        {0, 100, 0, 0, 41},       {29, 100, 0, 81, 122},    // L = 81.2
        {100, 100, 0, 280, 321},                            // equal: full width
        {150, 100, 0, 280, 321},                            // more than the total counts as equal
        {0, 0, 0, 280, 321},                                // both 0: full
        {999, 1000, 0, 279, 320}, {60, 110, 10, 140, 181},  // skipped bytes are left out of both
    };
    for (const Case& c : cases) {
        setProgress(c.received, c.total, c.skipped);
        const Frame f = paintFrame();
        for (int i = 0; i < c.shown; ++i)
            ASSERT_EQ(f.at(FILL_X + i, FILL_ROW), fillColor(i)) << c.received << " column " << i;
        if (c.shown < 280) {
            EXPECT_EQ(f.at(FILL_X + c.shown, FILL_ROW), TROUGH_COLOR) << c.received;
        }
        const MarkerSeen marker = markerIn(f);
        EXPECT_EQ(marker.left, c.markerLeft) << c.received << "/" << c.total;
        // 52 x 32 frames, 3 pixels below centred on the fill: top at 208.
        if (marker.left >= 0) {
            EXPECT_TRUE(isMarkerColor(f.at(marker.left, 239)));
            EXPECT_FALSE(isMarkerColor(f.at(marker.left, MARKER_TAG_Y - 1)));
            EXPECT_FALSE(isMarkerColor(f.at(marker.left, 240)));
        }
    }
}

TEST_F(SplashTest, MarkerChangesFrameOnlyMoreThan200MillisecondsAfterTheLastChange) {
    pictures.markAll();
    setTickCountSource(readFakeTick);
    start();
    struct Step {
        DWORD tick;
        int drawn;
    } steps[] = {
        {1000, 0},  // the first drawing changes at once: the last change was at 0
        {1200, 1},
        {1201, 1},
        {1300, 2},
        {1401, 2},
        {1402, 2},
        {1402, 0},
        // The tick counter wraps: the unsigned difference still counts.
        {0xFFFFFF00u, 0},
        {0x00000009u, 1},
        {0x0000000Au, 2},
    };
    for (const Step& s : steps) {
        fakeTick = s.tick;
        EXPECT_EQ(markerIn(paintFrame()).frameIndex, s.drawn) << "at tick " << s.tick;
    }
}

TEST_F(SplashTest, GlintSweepsTheWholeBarButIsDrawnOverTheFillOnly) {
    pictures.markAll();
    start();
    struct Progress {
        LONG received;
        int shown;
    } progresses[] = {{100, 280}, {29, 81}};
    for (const Progress& progress : progresses) {
        setProgress(progress.received, 100);
        // 34 positions 67, 77, ..., 397, then 67 again.
        ASSERT_TRUE(renderer->glintX == 0 || renderer->glintX == FILL_X);
        for (int i = 0; i < 36; ++i) {
            const int x = FILL_X + 10 * (i % 34);
            const int visible = std::min(54, progress.shown - (x - FILL_X));
            const Frame f = paintFrame();
            for (int column = FILL_X; column < FILL_X + 280; ++column) {
                const std::uint32_t pixel = f.at(column, GLINT_ROW);
                if (column >= x && column < x + visible)
                    ASSERT_EQ(pixel, glintColor(column - x))
                        << "glint at " << x << " col " << column;
                else
                    ASSERT_FALSE(isGlintColor(pixel)) << "glint at " << x << " col " << column;
            }
            EXPECT_EQ(renderer->glintX, FILL_X + 10 * ((i + 1) % 34));
        }
        // Back at the start of a sweep for the next progress.
        while (renderer->glintX != FILL_X) renderer->paint();
    }
}

TEST(SplashPercentTest, TruncatesAndStopsAt100) {
    struct Case {
        LONGLONG done, full;
        int percent;
    } cases[] = {
        {0, 100, 0},
        {999, 1000, 99},
        {100, 100, 100},
        {150, 100, 100},
        {0, 0, 100},  // nothing to fetch
        {5, 0, 100},
        {-10, 100, -10},  // no lower bound
        // Regression: dividing first gives 0.29 * 100 = 28.999... and printed 28.
        {29, 100, 29},
        {57, 100, 57},
        {1, 3, 33},
        // Regression: 32-bit counts showed a hall above 2 GiB as wrong or
        // negative percentages.
        {3LL << 30, 6LL << 30, 50},
        {(6LL << 30) - 1, 6LL << 30, 99},
        {20LL << 30, 40LL << 30, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplashRenderer::progressPercent(c.done, c.full), c.percent)
            << c.done << "/" << c.full;
}

TEST_F(SplashTest, StatusLineShowsThePercentage) {
    pictures.markAll();
    start();
    // Rows of the status line above the bar: only the text differs there.
    auto statusRows = [&](LONG received, LONG total) {
        setProgress(received, total);
        const Frame f = paintFrame();
        return std::vector<std::uint32_t>(f.pixels.begin() + 190 * f.width,
                                          f.pixels.begin() + 210 * f.width);
    };
    const auto ninetyNine = statusRows(99, 100);
    EXPECT_EQ(statusRows(999, 1000), ninetyNine);
    EXPECT_NE(statusRows(100, 100), ninetyNine);
    EXPECT_EQ(statusRows(0, 0), statusRows(100, 100));
}

TEST_F(SplashTest, PaintDrawsNothingBeforeInitAndAfterTheBackBufferIsFreed) {
    pictures.markAll();
    renderer = std::make_unique<SplashRenderer>(source());
    renderer->paint();
    EXPECT_FALSE(frame().has_value());

    ASSERT_TRUE(renderer->init(window));
    const Frame before = paintFrame();
    renderer->freeBackBufferDc();
    EXPECT_EQ(renderer->backDc, nullptr);
    setProgress(50, 100);
    renderer->paint();
    const auto after = frame();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->pixels, before.pixels);
    renderer->freeBackBufferDc();  // a second time: nothing left to free
}

TEST_F(SplashTest, ReleaseGraphicsFreesEverythingAndStopsGdiplusOnce) {
    start();
    renderer->paint();
    renderer->freeBackBufferDc();
    renderer->releaseGraphics(&gdiplusToken);
    EXPECT_EQ(gdiplusToken, 0u);
    EXPECT_EQ(renderer->backgroundPicture, nullptr);
    EXPECT_EQ(renderer->troughPicture, nullptr);
    EXPECT_EQ(renderer->fillPicture, nullptr);
    EXPECT_EQ(renderer->markerPicture, nullptr);
    EXPECT_EQ(renderer->glintPicture, nullptr);
    EXPECT_EQ(renderer->closePicture, nullptr);
    EXPECT_EQ(renderer->backBitmap, nullptr);
    GpSolidFill* brush = nullptr;
    EXPECT_EQ(GdipCreateSolidFill(0xFF000000, &brush), GdiplusNotInitialized) << "GDI+ stopped";

    // Someone else starts GDI+; a second release must not stop it again.
    ULONG_PTR other = 0;
    GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&other, &input, nullptr), Ok);
    renderer->releaseGraphics(&gdiplusToken);
    EXPECT_EQ(gdiplusToken, 0u);
    EXPECT_EQ(GdipCreateSolidFill(0xFF000000, &brush), Ok);
    GdipDeleteBrush(brush);
    GdiplusShutdown(other);
}

// A picture that is missing, or present but not decodable, and which parts
// of the frame then still show in their places. A missing trough or fill
// leaves the bar out; an undecodable one is a picture of size 0, and the bar
// is laid out from that size.
struct Broken {
    WORD id;
    bool missing;
    bool trough, fill, marker, glint;
};

class BrokenPictureTest : public SplashTest, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenPictureTest, DrawsNothingOfItAndEverythingElse) {
    const Broken broken = GetParam();
    pictures.markAll();
    if (broken.missing)
        pictures.remove(broken.id);
    else
        pictures.replace(broken.id, "not a picture at all");
    setProgress(50, 100);
    start();
    renderer->paint();
    renderer->paint();
    const auto f = frame();

    if (broken.id == IDR_BACKGROUND) {
        // The window shrinks to nothing at the screen's centre.
        RECT placed{};
        GetWindowRect(window, &placed);
        EXPECT_EQ(placed.left, 512);
        EXPECT_EQ(placed.top, 384);
        EXPECT_EQ(placed.right, placed.left);
        EXPECT_FALSE(f.has_value());
        return;
    }
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->at(0, 0), BACKGROUND_COLOR);
    bool marker = false, glint = false;
    for (int y = 200; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x) {
            marker = marker || isMarkerColor(f->at(x, y));
            glint = glint || isGlintColor(f->at(x, y));
        }
    EXPECT_EQ(f->at(59, 225) == TROUGH_COLOR, broken.trough);
    EXPECT_EQ(f->at(FILL_X, FILL_ROW) == fillColor(0), broken.fill);
    EXPECT_EQ(marker, broken.marker);
    EXPECT_EQ(glint, broken.glint);
    if (broken.missing && (broken.id == IDR_TROUGH || broken.id == IDR_FILL)) {
        EXPECT_EQ(renderer->glintX, 0) << "the bar was never drawn";
    }
    EXPECT_EQ(f->at(391, 5) == CLOSE_COLOR, broken.id != IDR_CLOSE);
    if (broken.id == IDR_CLOSE) {
        EXPECT_EQ(renderer->closeRect().left, 408);
        EXPECT_EQ(renderer->closeRect().right, 408);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachPicture, BrokenPictureTest,
    ::testing::Values(
        // id, missing, then what shows: trough, fill, marker, glint
        Broken{IDR_BACKGROUND, true, false, false, false, false},
        Broken{IDR_BACKGROUND, false, false, false, false, false},
        Broken{IDR_TROUGH, true, false, false, false, false},
        Broken{IDR_TROUGH, false, false, false, true, true},  // the bar moves, but is drawn
        Broken{IDR_FILL, true, false, false, false, false},
        Broken{IDR_FILL, false, true, false, true, false},  // no fill length: no glint either
        Broken{IDR_MARKER, true, true, true, false, true},
        Broken{IDR_MARKER, false, true, true, false, true},
        Broken{IDR_GLINT, true, true, true, true, false},
        Broken{IDR_GLINT, false, true, true, true, false},
        Broken{IDR_CLOSE, true, true, true, true, true},
        Broken{IDR_CLOSE, false, true, true, true, true}),
    [](const ::testing::TestParamInfo<Broken>& info) {
        return std::to_string(info.param.id) + (info.param.missing ? "Missing" : "Undecodable");
    });

}  // namespace
}  // namespace uitest
