// The GDI+ objects shared between the image and the text halves.
#pragma once

#include <cairo.h>

#include "platform/gdiplus.h"

namespace platform {

// Drawing state on a memory device context's bitmap; the context holds a
// reference on the bitmap's surface for as long as the graphics exists.
struct GraphicsObject : Gdiplus::GpGraphics {
    cairo_t* cr = nullptr;
};

// Whether at least one GdiplusStartup token is open.
bool gdiplusRunning();

// Cairo's source colour from a GDI+ colour (alpha in the top byte).
void setSourceArgb(cairo_t* cr, Gdiplus::ARGB color);

}  // namespace platform
