// What the GDI+ subset needs from the GDI half: the surface behind a memory
// device context.
#pragma once

#include <cairo.h>

#include "platform/gdiplus.h"

namespace platform {

// The surface of the bitmap selected into a memory device context, with a
// reference the caller must drop (cairo_surface_destroy); null for a
// window's context or a handle that is not valid.
cairo_surface_t* referenceDcSurface(HDC dc);

}  // namespace platform
