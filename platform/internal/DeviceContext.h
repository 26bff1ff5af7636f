// Device contexts. Every window has one, handed out by GetDC and BeginPaint
// for as long as the window exists; memory device contexts (gdiplus.h) are
// made by CreateCompatibleDC and have no window. Drawing state belongs here.
#pragma once

#include "platform/kernel.h"

struct HDC__ {
    HWND window = nullptr;     // the window whose surface this context draws on
    HBITMAP bitmap = nullptr;  // memory contexts: the bitmap selected into it
};
