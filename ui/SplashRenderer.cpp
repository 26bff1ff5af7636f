/*
 * Draws the splash window through a back buffer. init loads the pictures, centres the window at
 * the background's size and builds a memory context holding a window-compatible bitmap. paint asks
 * the source for progress at each call, composes background, bar, tip line, status line and close
 * button there with GDI+, and copies the result out in one BitBlt. The marker animation and the
 * glint position persist between paints, and each paint advances them. Teardown is split:
 * freeBackBufferDc drops the memory context, and releaseGraphics drops the pictures, the bitmap
 * and GDI+ itself.
 */
#include "ui/SplashRenderer.h"

#include <algorithm>
#include <utility>

#include "res/ResourceIds.h"

namespace {

constexpr LPCSTR PICTURE_TYPE = "IMAGE";

// The marker picture is a strip of this many equally wide frames, so one frame is a third of its
// width.
constexpr int MARKER_FRAMES = 3;
constexpr INT CLOSE_MARGIN = 5;        // from the right and the top edge
constexpr INT BAR_BOTTOM_MARGIN = 35;  // from the trough's bottom to the window's
constexpr INT FILL_INSET = 8;          // from the trough's left end to the fill's
constexpr INT MARKER_DROP = 3;         // below centred on the fill
constexpr INT GLINT_STEP = 10;         // per drawing
constexpr INT STATUS_BOX_OFFSET = 70;  // from the bottom edge
constexpr INT TIP_BOX_OFFSET = 25;     // from the bottom edge
constexpr int STATUS_CAPACITY = 128;   // UTF-16 units

const WCHAR TEXT_FACE[] = WTEXT("宋体");
constexpr REAL TIP_POINTS = 9.5f;
constexpr ARGB TIP_COLOR = 0xFFAB0505;
constexpr REAL STATUS_POINTS = 11.0f;
constexpr ARGB STATUS_COLOR = 0xFFFFFFFF;
const WCHAR STATUS_FORMAT[] = WTEXT("更新中，请稍候……%d%%");

// GDI+ gives picture sizes unsigned while coordinates are signed; this cast is where the two meet.
INT sizeOf(UINT pixels) { return static_cast<INT>(pixels); }

// Picture sizes of a slot that may be empty.
UINT widthOf(const std::unique_ptr<Picture>& picture) { return picture ? picture->width() : 0; }
UINT heightOf(const std::unique_ptr<Picture>& picture) { return picture ? picture->height() : 0; }
// An empty slot gives a null image, which GDI+ refuses to draw; callers ignore that failure.
GpImage* imageOf(const std::unique_ptr<Picture>& picture) {
    return picture ? picture->image() : nullptr;
}

// Counts UTF-16 units up to the terminating zero, the length GdipDrawString is given; the text
// must be zero-terminated.
INT lengthOf(const WCHAR* text) {
    INT length = 0;
    while (text[length] != 0) ++length;
    return length;
}

}  // namespace

SplashRenderer::SplashRenderer(SplashSource source) : source_(std::move(source)) {}

// The memory context is deleted before the bitmap, so the bitmap is no longer selected into it;
// releaseGraphics may already have deleted the bitmap and nulled it.
SplashRenderer::~SplashRenderer() {
    freeBackBufferDc();
    if (backBitmap != nullptr) (void)DeleteObject(backBitmap);
}

bool SplashRenderer::init(HWND window) {
    if (window_ != nullptr) return true;
    window_ = window;

    // Any slot may stay empty when its resource is missing; later code checks the slot or goes
    // through widthOf and heightOf, which give 0.
    backgroundPicture = loadPictureResource(IDR_BACKGROUND, PICTURE_TYPE);
    troughPicture = loadPictureResource(IDR_TROUGH, PICTURE_TYPE);
    fillPicture = loadPictureResource(IDR_FILL, PICTURE_TYPE);
    markerPicture = loadPictureResource(IDR_MARKER, PICTURE_TYPE);
    glintPicture = loadPictureResource(IDR_GLINT, PICTURE_TYPE);
    closePicture = loadPictureResource(IDR_CLOSE, PICTURE_TYPE);

    // The marker borrows markerPicture's image; releaseGraphics clears marker.strip when it frees
    // that picture.
    marker.setup(markerPicture.get(), MARKER_FRAMES);

    // The window and the back buffer both take the background's size; without a background both
    // are 0 x 0.
    width = widthOf(backgroundPicture);
    height = heightOf(backgroundPicture);

    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // Centred by integer halving: a 1920-wide screen and a 500-wide background put the left edge
    // at 710.
    MoveWindow(window, (screenWidth - sizeOf(width)) / 2, (screenHeight - sizeOf(height)) / 2,
               sizeOf(width), sizeOf(height), FALSE);

    // The bitmap is made compatible with the window, not with the memory
    // context, which starts with a 1 x 1 placeholder bitmap.
    HDC windowDc = GetDC(window);
    backDc = CreateCompatibleDC(windowDc);
    backBitmap = CreateCompatibleBitmap(windowDc, sizeOf(width), sizeOf(height));
    (void)SelectObject(backDc, backBitmap);
    // The window's context is needed only to make the compatible objects; backDc keeps its own
    // bitmap.
    ReleaseDC(window, windowDc);

    // With a client width of 500 and a 20-wide button, the rectangle runs from 475 to 495.
    RECT client{};
    GetClientRect(window, &client);
    RECT& close = closeRect_;
    close.left = client.right - sizeOf(widthOf(closePicture)) - CLOSE_MARGIN;
    close.top = CLOSE_MARGIN;
    close.right = close.left + sizeOf(widthOf(closePicture));
    close.bottom = close.top + sizeOf(heightOf(closePicture));
    return true;
}

void SplashRenderer::paint() {
    if (backDc == nullptr) return;
    HWND window = window_;
    HDC windowDc = GetDC(window);
    // Every GDI+ failure below is ignored on purpose: a frame is always
    // drawn whole, with whatever could be drawn.
    GpGraphics* graphics = nullptr;
    (void)GdipCreateFromHDC(backDc, &graphics);
    (void)GdipGraphicsClear(graphics, 0x00000000);

    // The background is drawn at its own size at the origin; without it, the cleared buffer shows
    // through.
    if (backgroundPicture)
        (void)GdipDrawImageRectI(graphics, backgroundPicture->image(), 0, 0,
                                 sizeOf(backgroundPicture->width()),
                                 sizeOf(backgroundPicture->height()));

    // The source is asked once per paint, so the bar and the status line show the same figures.
    const SplashProgress progress = source_();
    // Skipped bytes are left out of both counts: received 60, total 100, skipped 20 gives 40 of
    // 80, which is 50 %.
    const LONGLONG done = progress.receivedBytes - progress.skippedBytes;
    const LONGLONG full = progress.totalBytes - progress.skippedBytes;
    // The bar needs both the trough and the fill; the marker and the glint are drawn only as part
    // of the bar.
    if (troughPicture && fillPicture) {
        // A 500 x 300 window and a 400 x 20 trough put the trough's corner at (50, 245).
        const INT barX = (sizeOf(width) - sizeOf(troughPicture->width())) / 2;
        const INT barY = sizeOf(height) - sizeOf(troughPicture->height()) - BAR_BOTTOM_MARGIN;
        drawProgressBar(graphics, barX, barY, done, full);
    }

    // Each text box starts a fixed offset above the bottom edge and is as tall as the window, so
    // the text sits at the box's top.
    const REAL boxWidth = static_cast<REAL>(width);
    const REAL boxHeight = static_cast<REAL>(height);
    drawCenteredText(
        graphics, TEXT_FACE, TIP_POINTS, TIP_COLOR,
        RectF(0, static_cast<REAL>(sizeOf(height) - TIP_BOX_OFFSET), boxWidth, boxHeight),
        progress.tipText != nullptr ? progress.tipText : WTEXT(""));

    // The percent comes from the same done and full as the bar.
    WCHAR status[STATUS_CAPACITY];
    wsprintfW(status, STATUS_FORMAT, progressPercent(done, full));
    drawCenteredText(
        graphics, TEXT_FACE, STATUS_POINTS, STATUS_COLOR,
        RectF(0, static_cast<REAL>(sizeOf(height) - STATUS_BOX_OFFSET), boxWidth, boxHeight),
        status);

    // Drawn last, so the button lies above everything else.
    if (closePicture) {
        const RECT& close = closeRect_;
        (void)GdipDrawImageRectI(graphics, closePicture->image(), close.left, close.top,
                                 sizeOf(closePicture->width()), sizeOf(closePicture->height()));
    }

    // The window changes only here, in one copy, so a half-drawn frame is never shown.
    BitBlt(windowDc, 0, 0, sizeOf(width), sizeOf(height), backDc, 0, 0, SRCCOPY);
    ReleaseDC(window, windowDc);
    (void)GdipDeleteGraphics(graphics);
}

// Nulling backDc stops paint and makes a second call, or the destructor's, do nothing.
void SplashRenderer::freeBackBufferDc() {
    if (backDc == nullptr) return;
    DeleteDC(backDc);
    backDc = nullptr;
}

void SplashRenderer::releaseGraphics(ULONG_PTR* gdiplusToken) {
    backgroundPicture.reset();
    troughPicture.reset();
    fillPicture.reset();
    markerPicture.reset();
    marker.strip = nullptr;  // the strip was the marker picture
    glintPicture.reset();
    if (backBitmap != nullptr) {
        DeleteObject(backBitmap);
        backBitmap = nullptr;
    }
    closePicture.reset();
    // The pictures were destroyed above, before the shutdown, because their images must be
    // disposed while GDI+ runs.
    if (gdiplusToken != nullptr && *gdiplusToken != 0) {
        GdiplusShutdown(*gdiplusToken);
        *gdiplusToken = 0;
    }
}

// A full of 0 means nothing is left to fetch; it shows as 100 rather than being divided by.
int SplashRenderer::progressPercent(LONGLONG done, LONGLONG full) {
    if (full == 0) return 100;
    // Multiplied before dividing: 0.29 * 100 is 28.999... in binary floating
    // point, which would show 29 of 100 bytes as 28 %.
    double p = static_cast<double>(done) * 100 / full;
    // Clamped because done above full would give more than 100.
    if (p > 100) p = 100;
    return static_cast<int>(p);  // truncates toward zero
}

void SplashRenderer::drawCenteredText(GpGraphics* graphics, const WCHAR* face, REAL points,
                                      ARGB color, const RectF& box, const WCHAR* text) {
    GpFontFamily* family = nullptr;
    GpFont* font = nullptr;
    // If the face or its font cannot be made, the family is freed and the generic sans-serif is
    // tried; should that fail too, font stays null and the failing draw is ignored.
    if (GdipCreateFontFamilyFromName(face, nullptr, &family) != Ok ||
        GdipCreateFont(family, points, FontStyleRegular, UnitPoint, &font) != Ok) {
        if (family != nullptr) (void)GdipDeleteFontFamily(family);
        family = nullptr;
        font = nullptr;
        (void)GdipGetGenericFontFamilySansSerif(&family);
        (void)GdipCreateFont(family, points, FontStyleRegular, UnitPoint, &font);
    }
    // Only the font is used below, so the family is freed as soon as the font exists.
    if (family != nullptr) (void)GdipDeleteFontFamily(family);

    GpStringFormat* format = nullptr;
    (void)GdipCreateStringFormat(0, 0, &format);
    (void)GdipSetStringFormatAlign(format, StringAlignmentCenter);
    (void)GdipSetStringFormatLineAlign(format, StringAlignmentNear);

    GpSolidFill* brush = nullptr;
    (void)GdipCreateSolidFill(color, &brush);

    (void)GdipDrawString(graphics, text, lengthOf(text), font, &box, format, brush);

    if (brush != nullptr) (void)GdipDeleteBrush(brush);
    if (format != nullptr) (void)GdipDeleteStringFormat(format);
    if (font != nullptr) (void)GdipDeleteFont(font);
}

void SplashRenderer::drawProgressBar(GpGraphics* graphics, INT x, INT y, LONGLONG done,
                                     LONGLONG full) {
    // Clamped so that the fill never runs past its picture's width.
    if (done > full) done = full;

    const INT troughWidth = sizeOf(troughPicture->width());
    const INT troughHeight = sizeOf(troughPicture->height());
    (void)GdipDrawImageRectI(graphics, troughPicture->image(), x, y, troughWidth, troughHeight);

    const INT fillWidth = sizeOf(fillPicture->width());
    const INT fillHeight = sizeOf(fillPicture->height());
    const INT fillX = x + FILL_INSET;
    // The fill is centred vertically on the trough: a 20-high trough and a 14-high fill give fillY
    // = y + 3.
    const INT fillY = y - (fillHeight - troughHeight) / 2;
    // done == full gives exactly the whole width and also covers a full of 0 without a division;
    // otherwise 30 of 120 over a 200-wide fill gives 50.
    const float length = done == full
                             ? static_cast<float>(fillWidth)
                             : static_cast<float>(static_cast<double>(done) / full * fillWidth);
    // The fill is cut, not scaled: source and destination both take its first `shown` pixels.
    const INT shown = static_cast<INT>(length);
    (void)GdipDrawImageRectRectI(graphics, fillPicture->image(), fillX, fillY, shown, fillHeight, 0,
                                 0, shown, fillHeight, UnitPixel, nullptr, nullptr, nullptr);

    // The marker's centre rides on the fill's end.
    const INT markerX = static_cast<INT>(static_cast<float>(fillX) + length -
                                         static_cast<float>(marker.frameWidth / 2));
    // Centred vertically on the fill, then MARKER_DROP lower.
    const INT markerY = fillY - (sizeOf(marker.frameHeight) - fillHeight) / 2 + MARKER_DROP;
    marker.draw(graphics, markerX, markerY);

    // The glint sweeps the whole bar whatever the progress, but only the
    // part of it over the fill is drawn.
    const INT glintWidth = sizeOf(widthOf(glintPicture));
    const INT glintHeight = sizeOf(heightOf(glintPicture));
    const INT glintY = fillY - (glintHeight - fillHeight) / 2;
    // A glintX of 0 marks the first drawing of the bar, which starts the glint at the fill's left
    // end.
    if (glintX == 0) glintX = fillX;
    // With shown at 50 and the glint 40 past fillX and 20 wide, 10 pixels are drawn; a glint past
    // the fill's end draws none.
    const INT visible = std::min<INT>(glintWidth, shown - (glintX - fillX));
    if (visible > 0)
        (void)GdipDrawImageRectRectI(graphics, imageOf(glintPicture), glintX, glintY, visible,
                                     glintHeight, 0, 0, visible, glintHeight, UnitPixel, nullptr,
                                     nullptr, nullptr);
    // With a 200-wide fill and a 20-wide glint, the glint wraps back to fillX once it reaches
    // fillX + 220.
    glintX += GLINT_STEP;
    if (glintX >= fillX + fillWidth + glintWidth) glintX = fillX;
}
