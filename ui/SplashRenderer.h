// The splash window's drawing: the window's size and place, a back buffer
// the size of the background picture, and each frame drawn into it with
// GDI+ (background, progress bar, tip line, status line, close button) and
// copied to the window in one BitBlt.
//
// GUI thread only; GDI+ must be running from construction until
// releaseGraphics. The renderer reads the application's window, counters and
// tip text through the binding at every paint, and writes only the window
// and the close rectangle, both in init.
#pragma once

#include <memory>

#include "platform/win32.h"
#include "ui/FrameAnimation.h"
#include "ui/Picture.h"

// Where the application keeps what the renderer reads and writes. Every
// pointer must stay valid for the renderer's life.
struct SplashBinding {
    HWND* window;
    RECT* closeRect;  // left, top, right, bottom; tested inclusively by the window
    // Counted in 64 bits: a hall may be larger than 2 GiB.
    const LONGLONG* receivedBytes;
    const LONGLONG* totalBytes;
    const LONGLONG* skippedBytes;
    const WCHAR* tipText;  // zero-terminated
};

class SplashRenderer {
public:
    explicit SplashRenderer(const SplashBinding& binding);
    // Frees what releaseGraphics and freeBackBufferDc have not.
    ~SplashRenderer();
    SplashRenderer(const SplashRenderer&) = delete;
    SplashRenderer& operator=(const SplashRenderer&) = delete;

    // Once, on the window's creation: stores the window, loads the six
    // pictures, centres the window on the screen at the background's size,
    // makes the back buffer and the close rectangle. Later calls do nothing.
    // Always true; a missing or undecodable picture draws nothing.
    bool init(HWND window);
    // Draws one frame into the back buffer and copies it to the window.
    // Does nothing before init and after freeBackBufferDc.
    void paint();
    // On the window's destruction.
    void freeBackBufferDc();
    // After the message loop, and again from the application's destruction:
    // destroys the pictures and the back buffer's bitmap, then shuts GDI+
    // down under *gdiplusToken (if not 0) and clears it. What is already
    // gone is skipped, so a second call does nothing.
    void releaseGraphics(ULONG_PTR* gdiplusToken);

    // The status line's number: done of full bytes, truncated, at most 100
    // (100 when full is 0); there is no lower bound.
    static int progressPercent(LONGLONG done, LONGLONG full);

    // Drawing state.
    UINT width = 0;
    UINT height = 0;
    std::unique_ptr<Picture> backgroundPicture;
    std::unique_ptr<Picture> troughPicture;
    std::unique_ptr<Picture> fillPicture;
    std::unique_ptr<Picture> markerPicture;
    std::unique_ptr<Picture> glintPicture;
    std::unique_ptr<Picture> closePicture;
    FrameAnimation marker;
    LONG glintX = 0;  // window x of the glint's left edge; 0 until the bar is first drawn
    HDC backDc = nullptr;
    HBITMAP backBitmap = nullptr;

private:
    // The text centred in the box's width, top-aligned, wrapped at the box's
    // width; a face the system lacks falls back to the generic sans-serif.
    void drawCenteredText(GpGraphics* graphics, const WCHAR* face, REAL points, ARGB color,
                          const RectF& box, const WCHAR* text);
    // The trough's top-left corner at (x, y); advances the marker and the glint.
    void drawProgressBar(GpGraphics* graphics, INT x, INT y, LONGLONG done, LONGLONG full);

    SplashBinding binding_;
};
