// Memory device contexts, bitmaps and BitBlt. A bitmap is a cairo image
// surface in the display's opaque 32-bit format; a window's device context
// has no surface of its own: what is copied to it goes to the display.

#include "platform/internal/Gdi.h"

#include <cairo.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "platform/gdiplus.h"
#include "platform/internal/Display.h"
#include "platform/internal/Registry.h"
#include "platform/testing.h"

struct HBITMAP__ {
    cairo_surface_t* surface = nullptr;
    HDC selectedInto = nullptr;
    bool deletePending = false;  // deleted while selected: goes when it leaves
    bool stock = false;          // the 1 x 1 bitmap of fresh memory contexts
};

namespace platform {

namespace {

std::mutex gdiMutex;

// Handles the program holds. Pointers are checked against these sets before
// they are used, so that a stale or foreign handle is refused, not followed.
std::unordered_set<HDC>& memoryDcs() {
    static std::unordered_set<HDC> dcs;
    return dcs;
}
std::unordered_set<HBITMAP>& bitmaps() {
    static std::unordered_set<HBITMAP> live;
    return live;
}

HBITMAP makeBitmapLocked(int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // cairo leaves new image surfaces zeroed: black, as a fresh bitmap is.
    auto* bitmap = new HBITMAP__{surface};
    bitmaps().insert(bitmap);
    return bitmap;
}

void freeBitmapLocked(HBITMAP bitmap) {
    bitmaps().erase(bitmap);
    cairo_surface_destroy(bitmap->surface);
    delete bitmap;
}

// One 1 x 1 bitmap, shared by every fresh memory context as on Windows;
// never freed, and selected into any number of contexts at once.
HBITMAP stockBitmapLocked() {
    static HBITMAP stock = [] {
        HBITMAP bitmap = makeBitmapLocked(1, 1);
        if (bitmap != nullptr) bitmap->stock = true;
        return bitmap;
    }();
    return stock;
}

// Takes a bitmap out of its context; it goes if it was deleted meanwhile.
// Returns whether it is still there.
bool deselectLocked(HBITMAP bitmap) {
    if (bitmap->stock) return true;
    bitmap->selectedInto = nullptr;
    if (!bitmap->deletePending) return true;
    freeBitmapLocked(bitmap);
    return false;
}

bool isMemoryDcLocked(HDC dc) { return dc != nullptr && memoryDcs().count(dc) != 0; }

// The window behind a window's device context, if it still exists.
HWND windowOfDc(HDC dc) {
    if (dc == nullptr) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [handle, window] : r.windows)
        if (&window->dc == dc && !window->messageOnly) return handle;
    return nullptr;
}

}  // namespace

cairo_surface_t* referenceDcSurface(HDC dc) {
    std::lock_guard<std::mutex> lock(gdiMutex);
    if (!isMemoryDcLocked(dc) || dc->bitmap == nullptr) return nullptr;
    return cairo_surface_reference(dc->bitmap->surface);
}

}  // namespace platform

using namespace platform;

HDC CreateCompatibleDC(HDC) {
    std::lock_guard<std::mutex> lock(gdiMutex);
    HBITMAP stock = stockBitmapLocked();
    if (stock == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* dc = new HDC__{};
    dc->bitmap = stock;
    memoryDcs().insert(dc);
    return dc;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    if (width < 0 || height < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(gdiMutex);
    HBITMAP bitmap =
        width == 0 || height == 0 ? makeBitmapLocked(1, 1) : makeBitmapLocked(width, height);
    if (bitmap == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return bitmap;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    std::lock_guard<std::mutex> lock(gdiMutex);
    auto* bitmap = static_cast<HBITMAP>(object);
    if (!isMemoryDcLocked(dc) || bitmaps().count(bitmap) == 0 || bitmap->deletePending) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (dc->bitmap == bitmap) return bitmap;
    if (!bitmap->stock && bitmap->selectedInto != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HBITMAP previous = dc->bitmap;
    if (!bitmap->stock) bitmap->selectedInto = dc;
    dc->bitmap = bitmap;
    // A bitmap deleted while it was selected goes now; nothing is handed back.
    return deselectLocked(previous) ? previous : nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> lock(gdiMutex);
    auto* bitmap = static_cast<HBITMAP>(object);
    if (bitmaps().count(bitmap) == 0 || bitmap->deletePending) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (bitmap->stock) return TRUE;  // stock objects are not deleted
    if (bitmap->selectedInto != nullptr)
        bitmap->deletePending = true;
    else
        freeBitmapLocked(bitmap);
    return TRUE;
}

BOOL DeleteDC(HDC dc) {
    std::lock_guard<std::mutex> lock(gdiMutex);
    if (!isMemoryDcLocked(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    (void)deselectLocked(dc->bitmap);
    memoryDcs().erase(dc);
    delete dc;
    return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
    if (rop != SRCCOPY || width < 0 || height < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cairo_surface_t* source = referenceDcSurface(src);
    if (source == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Clip the block to the source surface first; the destination clips the rest.
    const int sourceWidth = cairo_image_surface_get_width(source);
    const int sourceHeight = cairo_image_surface_get_height(source);
    const int left = std::max(srcX, 0);
    const int top = std::max(srcY, 0);
    const int right = std::min(srcX + width, sourceWidth);
    const int bottom = std::min(srcY + height, sourceHeight);
    x += left - srcX;
    y += top - srcY;
    BOOL result = TRUE;
    if (right > left && bottom > top) {
        cairo_surface_flush(source);
        if (cairo_surface_t* target = referenceDcSurface(dest)) {
            cairo_t* cr = cairo_create(target);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_rectangle(cr, x, y, right - left, bottom - top);
            cairo_set_source_surface(cr, source, x - left, y - top);
            cairo_fill(cr);
            cairo_destroy(cr);
            cairo_surface_destroy(target);
        } else if (HWND window = windowOfDc(dest)) {
            const int stride = cairo_image_surface_get_stride(source) / 4;
            const auto* pixels =
                reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(source));
            display().drawToWindow(window, x, y, right - left, bottom - top,
                                   pixels + static_cast<std::ptrdiff_t>(top) * stride + left,
                                   stride);
        } else {
            SetLastError(ERROR_INVALID_HANDLE);
            result = FALSE;
        }
    }
    cairo_surface_destroy(source);
    return result;
}

bool readWindowFrame(HWND window, int* width, int* height, std::vector<std::uint32_t>* argbPixels) {
    if (window == nullptr || width == nullptr || height == nullptr || argbPixels == nullptr)
        return false;
    return display().readWindow(window, width, height, argbPixels);
}
