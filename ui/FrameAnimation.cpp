#include "ui/FrameAnimation.h"

void FrameAnimation::setup(Picture* picture, int count) {
    strip = picture;
    frameWidth = picture != nullptr ? picture->width() / static_cast<UINT>(count) : 0;
    frameHeight = picture != nullptr ? picture->height() : 0;
    frameCount = count;
    frameIndex = 0;
}

void FrameAnimation::draw(GpGraphics* graphics, int x, int y) {
    const INT width = static_cast<INT>(frameWidth);
    const INT height = static_cast<INT>(frameHeight);
    // A null image is refused by GDI+; the frame is then simply not drawn.
    (void)GdipDrawImageRectRectI(graphics, strip != nullptr ? strip->image() : nullptr, x, y, width,
                                 height, frameIndex * width, 0, width, height, UnitPixel, nullptr,
                                 nullptr, nullptr);
    // Unsigned difference: a wrapped tick counter still measures the time.
    const DWORD now = GetTickCount();
    if (now - lastAdvanceTick > FRAME_INTERVAL) {
        lastAdvanceTick = now;
        if (++frameIndex >= frameCount) frameIndex = 0;
    }
}
