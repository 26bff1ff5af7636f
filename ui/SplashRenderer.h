// The splash window's drawing: the window's size and place, a back buffer
// the size of the background picture, and each frame drawn into it with
// GDI+ (background, progress bar, tip line, status line, close button) and
// copied to the window in one BitBlt.
//
// GUI thread only; GDI+ must be running from construction until
// releaseGraphics. The renderer reads the run's progress and tip from its
// source at every paint; the window and the close rectangle are its own,
// set in init.
#pragma once

#include <functional>
#include <memory>

#include "platform/win32.h"
#include "ui/FrameAnimation.h"
#include "ui/Picture.h"

// What the splash shows of the run, read at every paint.
struct SplashProgress {
    // Counted in 64 bits: a hall may be larger than 2 GiB.
    LONGLONG receivedBytes = 0;
    LONGLONG totalBytes = 0;
    LONGLONG skippedBytes = 0;
    const WCHAR* tipText = nullptr;  // zero-terminated; valid until the next paint
};
using SplashSource = std::function<SplashProgress()>;

class SplashRenderer {
public:
    explicit SplashRenderer(SplashSource source);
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

    // The window given to init (null before), and the close button's
    // rectangle in it (left, top, right, bottom; the window tests it
    // inclusively).
    HWND window() const { return window_; }
    const RECT& closeRect() const { return closeRect_; }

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

    SplashSource source_;
    HWND window_ = nullptr;
    RECT closeRect_{};
};
