// The drawing subset: PNG decoding from streams, image drawing with source
// rectangles, clearing, text layout, and BitBlt into a window's contents.
// Pixels are read back from the headless window.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/Headless.h"
#include "fixtures/Png.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

// Size of the test window and of its back-buffer bitmap. at() indexes rows of WIDTH pixels, and
// present() expects the window frame to have exactly this size.
constexpr int WIDTH = 64;
constexpr int HEIGHT = 48;

// Window procedure for the test class; every message goes to DefWindowProcA.
LRESULT testProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// A stream over a copy of `bytes` that frees its block with the last reference.
IStream* streamOf(const std::string& bytes, HGLOBAL* blockOut = nullptr) {
    // A GMEM_FIXED block sized to the data. Because TRUE is passed to CreateStreamOnHGlobal below,
    // the stream owns the block and frees it with its last reference.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, bytes.size());
    // Copied in before the stream exists, so the stream's first read sees the whole data.
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    (void)GlobalUnlock(block);
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    // The block is handed out only to tests that watch when it is freed. The caller owns the
    // stream's one reference.
    if (blockOut != nullptr) *blockOut = block;
    return stream;
}

// On success the image keeps its own hold on the stream, so releasing the local reference does not
// free the data, as ImageKeepsItsStreamAndTheStreamItsBlockUntilDisposed checks.
Status decode(const std::string& bytes, GpImage** image) {
    IStream* stream = streamOf(bytes);
    const Status status = GdipLoadImageFromStream(stream, image);
    stream->Release();
    return status;
}

// Starts GDI+, opens a WIDTH by HEIGHT popup window, and makes a memory context holding a bitmap
// compatible with that window, with a Graphics on the context as the back buffer. Tests draw
// through graphics_ and copy the result to the window with present().
class DrawingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called first, so the window is created on the headless display whose frames
        // readWindowFrame reads back.
        fixtures::forceHeadlessDisplay();
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
        // A function-local static, so the class is registered only in the first SetUp and reused
        // by every later test in the process.
        static const ATOM atom = [] {
            WNDCLASSEXA windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = testProcedure;
            windowClass.lpszClassName = "DrawingTestWindow";
            return RegisterClassExA(&windowClass);
        }();
        ASSERT_NE(atom, 0);
        window_ = CreateWindowExA(0, "DrawingTestWindow", "drawing", WS_POPUP, 10, 20, WIDTH,
                                  HEIGHT, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        dc_ = CreateCompatibleDC(nullptr);
        // Made compatible with the window's context, so the BitBlt in present() copies between
        // matching formats.
        bitmap_ = CreateCompatibleBitmap(GetDC(window_), WIDTH, HEIGHT);
        // SelectObject returns the previously selected object; null means the bitmap was not
        // selected.
        ASSERT_NE(SelectObject(dc_, bitmap_), nullptr);
        ASSERT_EQ(GdipCreateFromHDC(dc_, &graphics_), Ok);
    }

    void TearDown() override {
        // Released Graphics first, then the context it draws on, then the bitmap once nothing
        // holds it. Each member may be null if SetUp stopped early or a test released it itself.
        if (graphics_ != nullptr) GdipDeleteGraphics(graphics_);
        if (dc_ != nullptr) DeleteDC(dc_);
        if (bitmap_ != nullptr) DeleteObject(bitmap_);
        if (window_ != nullptr) DestroyWindow(window_);
        // token_ may have been replaced by a test with a fresh token, which is the one closed
        // here.
        GdiplusShutdown(token_);
    }

    // The back buffer as the window shows it after one BitBlt.
    std::vector<std::uint32_t> present() {
        // Copies the whole back buffer to the window's origin, then reads what the window now
        // shows.
        EXPECT_TRUE(BitBlt(GetDC(window_), 0, 0, WIDTH, HEIGHT, dc_, 0, 0, SRCCOPY));
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
        EXPECT_TRUE(readWindowFrame(window_, &width, &height, &pixels));
        EXPECT_EQ(width, WIDTH);
        EXPECT_EQ(height, HEIGHT);
        return pixels;
    }

    static std::uint32_t at(const std::vector<std::uint32_t>& pixels, int x, int y) {
        // Row-major: pixel (3, 2) is at index 2 * 64 + 3 = 131.
        return pixels[static_cast<std::size_t>(y) * WIDTH + x];
    }

    ULONG_PTR token_ = 0;
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    // Draws into dc_ and so into bitmap_. Nothing reaches the window until present().
    GpGraphics* graphics_ = nullptr;
};

TEST_F(DrawingTest, ClearSetsEveryPixelAndTheWindowIsOpaque) {
    struct Case {
        ARGB color;
        std::uint32_t shown;
    } cases[] = {
        {0xFF112233, 0xFF112233},
        {0xFFFFFFFF, 0xFFFFFFFF},
        // A window has no alpha: transparent black shows as black.
        {0x00000000, 0xFF000000},
    };
    for (const Case& c : cases) {
        // Each case clears over the previous one, so a colour left over from the case before would
        // show.
        ASSERT_EQ(GdipGraphicsClear(graphics_, c.color), Ok);
        const auto pixels = present();
        EXPECT_EQ(at(pixels, 0, 0), c.shown) << std::hex << c.color;
        EXPECT_EQ(at(pixels, WIDTH - 1, HEIGHT - 1), c.shown) << std::hex << c.color;
    }
}

TEST_F(DrawingTest, PngWithAndWithoutAlphaDecodesToItsExactPixels) {
    // Left pixel opaque, middle transparent, right half transparent.
    const std::vector<std::uint32_t> source = {0xFFCC3311, 0x00FF00FF, 0x8010E020,
                                               0xFF0000FF, 0x00123456, 0xFFFFFFFF};
    struct Case {
        bool alpha;
        std::uint32_t expected[6];
    } cases[] = {
        // Without alpha every pixel is opaque, whatever the alpha byte said.
        {false, {0xFFCC3311, 0xFFFF00FF, 0xFF10E020, 0xFF0000FF, 0xFF123456, 0xFFFFFFFF}},
        // With alpha a transparent pixel lets the grey underneath through.
        {true, {0xFFCC3311, 0xFF404040, 0, 0xFF0000FF, 0xFF404040, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        GpImage* image = nullptr;
        // A 3 by 2 image from the six source pixels, row by row: index i is column i % 3, row i /
        // 3.
        ASSERT_EQ(decode(fixtures::encodePng(3, 2, c.alpha, source), &image), Ok);
        UINT width = 0, height = 0;
        EXPECT_EQ(GdipGetImageWidth(image, &width), Ok);
        EXPECT_EQ(GdipGetImageHeight(image, &height), Ok);
        EXPECT_EQ(width, 3u);
        EXPECT_EQ(height, 2u);
        // A grey background, so a transparent pixel shows 0xFF404040 instead of the previous
        // case's output.
        GdipGraphicsClear(graphics_, 0xFF404040);
        // Drawn at (5, 7) at its own size, so pixel i lands at (5 + i % 3, 7 + i / 3); for
        // example, i = 4 lands at (6, 8).
        ASSERT_EQ(GdipDrawImageRectI(graphics_, image, 5, 7, 3, 2), Ok);
        const auto pixels = present();
        for (int i = 0; i < 6; ++i) {
            if (c.expected[i] == 0) continue;  // half transparent: blended, checked below
            EXPECT_EQ(at(pixels, 5 + i % 3, 7 + i / 3), c.expected[i])
                << "alpha " << c.alpha << " pixel " << i;
        }
        if (c.alpha) {
            // Half-transparent green over grey: between the two.
            const std::uint32_t blended = at(pixels, 7, 7);
            EXPECT_GT((blended >> 8) & 0xFF, 0x40u);
            EXPECT_LT((blended >> 8) & 0xFF, 0xE0u);
        }
        // Just left of the image's first row and just right of its second row, so the drawing must
        // not spill beyond 3 by 2.
        EXPECT_EQ(at(pixels, 4, 7), 0xFF404040u);
        EXPECT_EQ(at(pixels, 8, 8), 0xFF404040u);
        GdipDisposeImage(image);
    }
}

TEST_F(DrawingTest, DataThatIsNoPngGivesNoImageAndAFailingStatus) {
    // A valid PNG cut in half starts like a PNG but ends early, and is expected to give
    // GenericError rather than UnknownImageFormat.
    const std::string png = fixtures::solidPng(4, 4, true, 0xFF00FF00);
    struct Case {
        const char* what;
        std::string bytes;
        Status status;
    } cases[] = {
        {"not a picture", "GIF89a and then some", UnknownImageFormat},
        {"empty", "", UnknownImageFormat},
        {"cut short", png.substr(0, png.size() / 2), GenericError},
    };
    for (const Case& c : cases) {
        // Seeded with a non-null address, so the check below proves that a failed decode writes
        // null and does not just leave the pointer alone.
        GpImage* image = reinterpret_cast<GpImage*>(&token_);  // must be overwritten
        EXPECT_EQ(decode(c.bytes, &image), c.status) << c.what;
        EXPECT_EQ(image, nullptr) << c.what;
        // A null image draws nothing and is refused.
        UINT width = 7;
        // Both calls must refuse the null image.
        EXPECT_EQ(GdipGetImageWidth(image, &width), InvalidParameter);
        EXPECT_EQ(GdipDrawImageRectI(graphics_, image, 0, 0, 4, 4), InvalidParameter);
    }
}

TEST_F(DrawingTest, SourceRectangleDrawsThatPartOnlyAndUnscaled) {
    // Every column its own colour, so that a shifted or scaled copy shows.
    std::vector<std::uint32_t> columns;
    // Column x has green x * 20 over a fixed blue of 0x80, so column 9 has green 180 (0xB4) and
    // every column differs from the others.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) columns.push_back(0xFF000000u | (x * 20) << 8 | 0x80);
    GpImage* image = nullptr;
    // Decoded once and used by every case; every pixel is opaque.
    ASSERT_EQ(decode(fixtures::encodePng(10, 2, true, columns), &image), Ok);

    struct Case {
        int srcX, srcWidth;  // full height
        int drawn;           // columns expected at the destination
    } cases[] = {
        {0, 10, 10}, {3, 4, 4}, {0, 1, 1}, {9, 1, 1}, {0, 0, 0},  // empty: nothing
        {8, 5, 2},  // beyond the image's right edge: only what exists
    };
    // The destination width equals the source width, so a correct copy is unscaled. For {8, 5, 2}
    // the source runs to column 12, but only columns 8 and 9 exist: two columns land and column 22
    // stays black.
    for (const Case& c : cases) {
        GdipGraphicsClear(graphics_, 0xFF000000);
        EXPECT_EQ(GdipDrawImageRectRectI(graphics_, image, 20, 10, c.srcWidth, 2, c.srcX, 0,
                                         c.srcWidth, 2, UnitPixel, nullptr, nullptr, nullptr),
                  Ok);
        const auto pixels = present();
        for (int i = 0; i < c.drawn; ++i) {
            EXPECT_EQ(at(pixels, 20 + i, 10), columns[c.srcX + i]) << c.srcX << "+" << i;
            EXPECT_EQ(at(pixels, 20 + i, 11), columns[c.srcX + i]) << c.srcX << "+" << i;
        }
        // Column 19 before the copy, column 20 + drawn after it, and row 12 below it must keep the
        // black clear, so nothing is drawn outside or stretched.
        EXPECT_EQ(at(pixels, 19, 10), 0xFF000000u);
        EXPECT_EQ(at(pixels, 20 + c.drawn, 10), 0xFF000000u) << c.srcX;
        EXPECT_EQ(at(pixels, 20, 12), 0xFF000000u);
    }
    GdipDisposeImage(image);
}

TEST_F(DrawingTest, BitBltCopiesABlockIntoTheWindowClippedAndKeepsTheRest) {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    // readWindowFrame fails until a first BitBlt gives the window a frame.
    EXPECT_FALSE(readWindowFrame(window_, &width, &height, &pixels)) << "nothing copied yet";

    GdipGraphicsClear(graphics_, 0xFF00FF00);
    // A full copy, which makes green the window's contents for the partial copies below.
    const auto green = present();
    EXPECT_EQ(at(green, 0, 0), 0xFF00FF00u);

    // A red block copied partly outside the window: the part inside lands,
    // the rest of the window keeps what it showed.
    GdipGraphicsClear(graphics_, 0xFFFF0000);
    // A 10 by 10 block at (60, 45) in a 64 by 48 window: only the 4 by 3 part inside lands, in
    // columns 60 to 63 and rows 45 to 47.
    ASSERT_TRUE(BitBlt(GetDC(window_), WIDTH - 4, HEIGHT - 3, 10, 10, dc_, 0, 0, SRCCOPY));
    ASSERT_TRUE(readWindowFrame(window_, &width, &height, &pixels));
    // Checks one pixel on each side of the landed block: (59, 47) to its left and (60, 44) above
    // it stay green.
    EXPECT_EQ(at(pixels, WIDTH - 5, HEIGHT - 1), 0xFF00FF00u);
    EXPECT_EQ(at(pixels, WIDTH - 4, HEIGHT - 4), 0xFF00FF00u);
    EXPECT_EQ(at(pixels, WIDTH - 4, HEIGHT - 3), 0xFFFF0000u);
    EXPECT_EQ(at(pixels, WIDTH - 1, HEIGHT - 1), 0xFFFF0000u);

    // A source offset picks the block out of the back buffer.
    GdipGraphicsClear(graphics_, 0xFF000000);
    GpImage* blue = nullptr;
    ASSERT_EQ(decode(fixtures::solidPng(2, 2, false, 0xFF0000FF), &blue), Ok);
    // The blue image covers (30, 30) to (31, 31) in the back buffer.
    GdipDrawImageRectI(graphics_, blue, 30, 30, 2, 2);
    GdipDisposeImage(blue);
    // A 3 by 3 source at (30, 30) lands at the window origin. The blue fills (0, 0) to (1, 1) and
    // the black buffer gives (2, 2), while (3, 3) lies outside the copy and keeps the earlier
    // green.
    ASSERT_TRUE(BitBlt(GetDC(window_), 0, 0, 3, 3, dc_, 30, 30, SRCCOPY));
    ASSERT_TRUE(readWindowFrame(window_, &width, &height, &pixels));
    EXPECT_EQ(at(pixels, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(at(pixels, 1, 1), 0xFF0000FFu);
    EXPECT_EQ(at(pixels, 2, 2), 0xFF000000u);
    EXPECT_EQ(at(pixels, 3, 3), 0xFF00FF00u);

    EXPECT_FALSE(BitBlt(GetDC(window_), 0, 0, 4, 4, dc_, 0, 0, 0x00EE0086)) << "only SRCCOPY";
    // A null source context fails as well.
    EXPECT_FALSE(BitBlt(GetDC(window_), 0, 0, 4, 4, nullptr, 0, 0, SRCCOPY));

    // After DestroyWindow the frame is gone, and window_ is cleared so TearDown does not destroy
    // the window again.
    DestroyWindow(window_);
    EXPECT_FALSE(readWindowFrame(window_, &width, &height, &pixels));
    window_ = nullptr;
}

TEST_F(DrawingTest, BitmapBelongsToOneContextAndOutlivesItsDeletionWhileSelected) {
    HDC other = CreateCompatibleDC(nullptr);
    // A bitmap can be in one context at a time, so selecting it into a second context fails with
    // null.
    EXPECT_EQ(SelectObject(other, bitmap_), nullptr) << "already selected into the test's context";
    // Deleted while selected: the context still draws on it until it goes.
    EXPECT_TRUE(DeleteObject(bitmap_));
    // Cleared so TearDown does not delete the bitmap a second time.
    bitmap_ = nullptr;
    EXPECT_EQ(GdipGraphicsClear(graphics_, 0xFF0000FF), Ok);
    // present() still copies the blue clear, so the bitmap's pixels stay usable while dc_ holds
    // it.
    EXPECT_EQ(at(present(), 1, 1), 0xFF0000FFu);
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_FALSE(DeleteDC(GetDC(window_))) << "a window's context is not deleted";
}

TEST_F(DrawingTest, ImageKeepsItsStreamAndTheStreamItsBlockUntilDisposed) {
    HGLOBAL block = nullptr;
    IStream* stream = streamOf(fixtures::solidPng(2, 2, false, 0xFF123456), &block);
    GpImage* image = nullptr;
    ASSERT_EQ(GdipLoadImageFromStream(stream, &image), Ok);
    // From here on only the image refers to the stream.
    stream->Release();
    EXPECT_NE(GlobalLock(block), nullptr) << "the image holds the stream, the stream the block";

    GpImage* clone = nullptr;
    ASSERT_EQ(GdipCloneImage(image, &clone), Ok);
    // The original goes first, so the clone must keep the stream alive on its own.
    GdipDisposeImage(image);
    EXPECT_NE(GlobalLock(block), nullptr) << "the clone holds it too";
    ASSERT_EQ(GdipDrawImageRectI(graphics_, clone, 0, 0, 2, 2), Ok);
    EXPECT_EQ(at(present(), 1, 1), 0xFF123456u);
    GdipDisposeImage(clone);
    // GlobalLock on the freed handle is expected to return null, which is how the test sees the
    // block go.
    EXPECT_EQ(GlobalLock(block), nullptr) << "freed with the stream's last reference";
}

TEST_F(DrawingTest, StreamReadsToItsEnd) {
    IStream* stream = streamOf("abcdef");
    char buffer[8] = {};
    ULONG read = 0;
    // A full read of 4 bytes returns S_OK.
    EXPECT_EQ(stream->Read(buffer, 4, &read), S_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    // Only 2 of the 4 bytes remain: S_FALSE, with read set to 2 and the bytes at the start of
    // buffer.
    EXPECT_EQ(stream->Read(buffer, 4, &read), S_FALSE);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    // At the end, a read returns S_FALSE with 0 bytes, not an error.
    EXPECT_EQ(stream->Read(buffer, 4, &read), S_FALSE);
    EXPECT_EQ(read, 0u);
    stream->Release();
}

TEST_F(DrawingTest, ObjectsAreRefusedWhileGdiplusIsNotRunning) {
    ULONG_PTR second = 0;
    GdiplusStartupInput input;
    // A second startup gets a token of its own, and GDI+ keeps running while that token is open.
    ASSERT_EQ(GdiplusStartup(&second, &input, nullptr), Ok);
    EXPECT_NE(second, token_);
    GdiplusShutdown(token_);
    GpGraphics* graphics = nullptr;
    EXPECT_EQ(GdipCreateFromHDC(dc_, &graphics), Ok) << "the second token keeps it running";
    GdipDeleteGraphics(graphics);
    // With both tokens closed, GDI+ is no longer running, and each call below that creates an
    // object returns GdiplusNotInitialized.
    GdiplusShutdown(second);
    GdiplusShutdown(second);  // closed twice: ignored

    GpImage* image = nullptr;
    EXPECT_EQ(decode(fixtures::solidPng(1, 1, false, 0xFF000000), &image), GdiplusNotInitialized);
    EXPECT_EQ(GdipCreateFromHDC(dc_, &graphics), GdiplusNotInitialized);
    GpSolidFill* brush = nullptr;
    EXPECT_EQ(GdipCreateSolidFill(0xFF000000, &brush), GdiplusNotInitialized);
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);  // for TearDown

    // A GdiplusVersion of 2 is refused with UnsupportedGdiplusVersion.
    input.GdiplusVersion = 2;
    EXPECT_EQ(GdiplusStartup(&second, &input, nullptr), UnsupportedGdiplusVersion);
}

TEST_F(DrawingTest, FontFamilyMustReallyExist) {
    struct Case {
        const WCHAR* name;
        Status status;
    } cases[] = {
        {u"WenQuanYi Micro Hei", Ok},
        {u"wenquanyi micro hei", Ok},
        {u"No Such Family Anywhere", FontFamilyNotFound},
        {u"宋体", FontFamilyNotFound},  // not installed here: the caller falls back
    };
    for (const Case& c : cases) {
        GpFontFamily* family = nullptr;
        // The lookup ignores case, as the lower-case name shows. A family that is not installed
        // gives FontFamilyNotFound rather than a substitute.
        EXPECT_EQ(GdipCreateFontFamilyFromName(c.name, nullptr, &family), c.status);
        // A family comes back exactly when the status is Ok, so a failure leaves the pointer null.
        EXPECT_EQ(family != nullptr, c.status == Ok);
        if (family != nullptr) GdipDeleteFontFamily(family);
    }
}

// Where text drew: the box around every pixel that is not the background.
struct Ink {
    // Starts inverted, so any inked pixel pulls every side inward. right staying at -1 means
    // nothing was drawn.
    int left = WIDTH, top = HEIGHT, right = -1, bottom = -1;
};

// Draws white text on black into the back buffer and measures the box of inked pixels.
class TextTest : public DrawingTest {
protected:
    Ink drawText(const WCHAR* text, const RectF& box, REAL points = 9) {
        GdipGraphicsClear(graphics_, 0xFF000000);
        GpFontFamily* family = nullptr;
        EXPECT_EQ(GdipGetGenericFontFamilySansSerif(&family), Ok);
        GpFont* font = nullptr;
        EXPECT_EQ(GdipCreateFont(family, points, FontStyleRegular, UnitPoint, &font), Ok);
        // The family is needed only to make the font, and is deleted before drawing.
        GdipDeleteFontFamily(family);
        GpStringFormat* format = nullptr;
        EXPECT_EQ(GdipCreateStringFormat(0, 0, &format), Ok);
        // Centred across the box width and set at its top, the layout the tests below measure.
        GdipSetStringFormatAlign(format, StringAlignmentCenter);
        GdipSetStringFormatLineAlign(format, StringAlignmentNear);
        GpSolidFill* brush = nullptr;
        EXPECT_EQ(GdipCreateSolidFill(0xFFFFFFFF, &brush), Ok);
        // A length of -1 makes the text run to its zero terminator.
        EXPECT_EQ(GdipDrawString(graphics_, text, -1, font, &box, format, brush), Ok);
        GdipDeleteBrush(brush);
        GdipDeleteStringFormat(format);
        GdipDeleteFont(font);
        const auto pixels = present();
        // Any pixel that differs from the black clear counts as ink.
        Ink ink;
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                if (at(pixels, x, y) != 0xFF000000u) {
                    ink.left = std::min(ink.left, x);
                    ink.right = std::max(ink.right, x);
                    ink.top = std::min(ink.top, y);
                    ink.bottom = std::max(ink.bottom, y);
                }
        return ink;
    }
};

TEST_F(TextTest, TextIsCentredInTheBoxWidthAndStartsAtItsTop) {
    // The box spans x 10 to 50 and y 5 to 45, so its centre column is 30.
    const Ink ink = drawText(u"中", RectF(10, 5, 40, 40));
    ASSERT_GE(ink.right, 0) << "nothing drawn";
    // A 12-pixel CJK glyph centred on x = 30.
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 30.0, 1.5);
    // The ink starts at the box top or at most 4 rows below it, and ends within 16 rows of the
    // top.
    EXPECT_GE(ink.top, 5);
    EXPECT_LE(ink.top, 9);
    EXPECT_LE(ink.bottom, 5 + 16);
}

TEST_F(TextTest, LongTextWrapsAtTheBoxWidthAndIsCutAtItsBottom) {
    const WCHAR text[] = u"某些杀毒软件可能会误报";
    // One character in a box the size of the window gives the ink height of one line, for
    // comparison.
    const Ink oneLine = drawText(u"某", RectF(0, 0, 64, 48));
    ASSERT_GE(oneLine.right, 0) << "nothing drawn";
    // At 40 pixels wide the text must break into lines, and all its ink must stay within columns
    // 12 to 52.
    const Ink wrapped = drawText(text, RectF(12, 0, 40, 48));
    EXPECT_GE(wrapped.left, 12);
    EXPECT_LE(wrapped.right, 12 + 40);
    EXPECT_GT(wrapped.bottom - wrapped.top, 2 * (oneLine.bottom - oneLine.top))
        << "three lines or more";
    // With the box cut to 20 rows, nothing may draw below row 19, yet the first line must still
    // reach row 12.
    const Ink cut = drawText(text, RectF(12, 0, 40, 20));
    EXPECT_LE(cut.bottom, 19);
    EXPECT_GE(cut.bottom, 12) << "the first line is still there";
}

}  // namespace
