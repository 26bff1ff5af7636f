// A horizontal strip of equally wide frames in one picture, shown one frame
// at a time; the frame changes at most once per drawing, at the first
// drawing more than 200 ms (GetTickCount) after the last change.
//
// GUI thread only. The strip is not owned: it must outlive every draw.
#pragma once

#include "platform/win32.h"
#include "ui/Picture.h"

class FrameAnimation {
public:
    // frameCount > 0. A missing strip (null) has frames of size 0 and draws
    // nothing. lastAdvanceTick keeps its value, so that the first drawing
    // after start-up changes the frame at once.
    void setup(Picture* strip, int frameCount);

    // Draws the current frame with its top-left corner at (x, y), then
    // changes the frame when it is due.
    void draw(GpGraphics* graphics, int x, int y);

    Picture* strip = nullptr;
    int frameIndex = 0;
    int frameCount = 0;
    UINT frameWidth = 0;
    UINT frameHeight = 0;
    DWORD lastAdvanceTick = 0;

    static constexpr DWORD FRAME_INTERVAL = 200;  // ms
};
