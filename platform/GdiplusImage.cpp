// GDI+ start and stop, images decoded from streams, graphics on memory
// device contexts, and image drawing, on cairo.

#include <cairo.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/gdiplus.h"
#include "platform/internal/Gdi.h"
#include "platform/internal/Gdiplus.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace platform {

namespace {

// A decoded image: RGB24 for pictures without alpha, ARGB32 (premultiplied)
// for those with it. The stream stays referenced while the image exists.
struct ImageObject : GpImage {
    // Owned by the image: GdipDisposeImage destroys it, and GdipCloneImage gives the clone its own
    // copy instead of sharing it.
    cairo_surface_t* surface = nullptr;
    // Holds one reference, taken in GdipLoadImageFromStream or GdipCloneImage and released in
    // GdipDisposeImage; null is allowed and skipped on release.
    IStream* stream = nullptr;
};

// Guards both the token set and nextToken, so startups and shutdowns on different threads never
// hand out the same token.
std::mutex startMutex;
std::set<ULONG_PTR>& openTokens() {
    static std::set<ULONG_PTR> tokens;
    return tokens;
}
// Starts at 1, so 0 is never handed out as a token; it only grows, so a token that was shut down
// is not reused.
ULONG_PTR nextToken = 1;

// Everything from the stream's position to its end.
std::string readAll(IStream* stream) {
    std::string bytes;
    char chunk[16384];
    for (;;) {
        ULONG got = 0;
        const HRESULT result = stream->Read(chunk, sizeof chunk, &got);
        bytes.append(chunk, got);
        // A short read or any result other than S_OK ends the loop. For a 20000-byte stream, the
        // first read gets 16384 bytes and the second gets 3616, which stops it. A stream of
        // exactly 16384 bytes takes one more read that returns zero bytes.
        if (result != S_OK || got < sizeof chunk) return bytes;
    }
}

struct PngReader {
    const std::string* bytes;
    std::size_t position;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // `position` never passes `size`, so the subtraction cannot wrap. With 100 bytes, position 90
    // and a request for 16, only 10 remain, so the read fails instead of copying past the end.
    if (reader->bytes->size() - reader->position < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes->data() + reader->position, length);
    reader->position += length;
    return CAIRO_STATUS_SUCCESS;
}

// The cast assumes every GpImage passed in was made by this file as an ImageObject.
ImageObject* imageOf(GpImage* image) { return static_cast<ImageObject*>(image); }

}  // namespace

// True while at least one token from GdiplusStartup is still open, so each startup needs its own
// shutdown.
bool gdiplusRunning() {
    std::lock_guard<std::mutex> lock(startMutex);
    return !openTokens().empty();
}

// Alpha is the top byte, then red, green and blue. For example, 0x80FF0000 gives red 1.0, green 0,
// blue 0 and alpha 128/255, about 0.502, as a colour that is not premultiplied.
void setSourceArgb(cairo_t* cr, ARGB color) {
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                          (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0);
}

}  // namespace platform

using namespace platform;

namespace Gdiplus {

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                      GdiplusStartupOutput* output) {
    if (token == nullptr || input == nullptr) return InvalidParameter;
    if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
    // The background thread's hooks would come back in the output record.
    if (input->SuppressBackgroundThread)
        return output == nullptr ? InvalidParameter : NotImplemented;
    // An output record is never filled here, so a caller that asks for one gets NotImplemented and
    // no token.
    if (output != nullptr) return NotImplemented;
    std::lock_guard<std::mutex> lock(startMutex);
    *token = nextToken++;
    openTokens().insert(*token);
    return Ok;
}

// An unknown token, or one already shut down, changes nothing.
void GdiplusShutdown(ULONG_PTR token) {
    std::lock_guard<std::mutex> lock(startMutex);
    openTokens().erase(token);
}

namespace DllExports {

GpStatus GdipLoadImageFromStream(IStream* stream, GpImage** image) {
    if (image == nullptr) return InvalidParameter;
    *image = nullptr;
    if (stream == nullptr) return InvalidParameter;
    if (!gdiplusRunning()) return GdiplusNotInitialized;
    const std::string bytes = readAll(stream);
    static const char SIGNATURE[] = "\x89PNG\r\n\x1a\n";
    // A buffer shorter than the 8-byte PNG signature also fails this compare, so only PNG data
    // reaches cairo.
    if (bytes.compare(0, 8, SIGNATURE, 8) != 0) return UnknownImageFormat;
    PngReader reader{&bytes, 0};
    // Decodes from the in-memory copy through readPng, so the stream is read only once, by
    // readAll.
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readPng, &reader);
    const cairo_status_t status = cairo_surface_status(surface);
    // On failure cairo returns an error surface rather than null, and that surface still has to be
    // destroyed.
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return status == CAIRO_STATUS_NO_MEMORY ? OutOfMemory : GenericError;
    }
    auto* decoded = new ImageObject;
    decoded->surface = surface;
    decoded->stream = stream;
    // Keeps the stream alive as long as the image, which matches the Release in GdipDisposeImage.
    stream->AddRef();
    *image = decoded;
    return Ok;
}

GpStatus GdipCloneImage(GpImage* image, GpImage** cloneImage) {
    if (image == nullptr || cloneImage == nullptr) return InvalidParameter;
    const ImageObject* source = imageOf(image);
    cairo_surface_t* surface = source->surface;
    // Flushes pending drawing into the pixel data, so the raw copy below sees it.
    cairo_surface_flush(surface);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    cairo_surface_t* copy = cairo_image_surface_create(format, width, height);
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(copy);
        return OutOfMemory;
    }
    const int stride = cairo_image_surface_get_stride(surface);
    // Copies stride × height bytes of the source row by row into the new surface of the same
    // format and size.
    std::memcpy(cairo_image_surface_get_data(copy), cairo_image_surface_get_data(surface),
                static_cast<std::size_t>(stride) * height);
    // Tells cairo its data was written from outside, so it drops anything it had cached about the
    // surface.
    cairo_surface_mark_dirty(copy);
    auto* clone = new ImageObject;
    clone->surface = copy;
    // The clone shares the source's stream and takes its own reference to it, so either image can
    // be disposed first.
    clone->stream = source->stream;
    if (clone->stream != nullptr) clone->stream->AddRef();
    *cloneImage = clone;
    return Ok;
}

GpStatus GdipDisposeImage(GpImage* image) {
    if (image == nullptr) return InvalidParameter;
    ImageObject* object = imageOf(image);
    cairo_surface_destroy(object->surface);
    if (object->stream != nullptr) object->stream->Release();
    delete object;
    return Ok;
}

GpStatus GdipGetImageWidth(GpImage* image, UINT* width) {
    if (image == nullptr || width == nullptr) return InvalidParameter;
    *width = static_cast<UINT>(cairo_image_surface_get_width(imageOf(image)->surface));
    return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height) {
    if (image == nullptr || height == nullptr) return InvalidParameter;
    *height = static_cast<UINT>(cairo_image_surface_get_height(imageOf(image)->surface));
    return Ok;
}

GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
    if (graphics == nullptr) return InvalidParameter;
    *graphics = nullptr;
    if (hdc == nullptr) return InvalidParameter;
    if (!gdiplusRunning()) return GdiplusNotInitialized;
    cairo_surface_t* surface = referenceDcSurface(hdc);
    if (surface == nullptr) return NotImplemented;  // a window's context has no surface here
    auto* object = new GraphicsObject;
    object->cr = cairo_create(surface);
    // Drops the reference returned by referenceDcSurface, because cairo_create took its own.
    cairo_surface_destroy(surface);  // the context holds its own reference
    *graphics = object;
    return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics) {
    if (graphics == nullptr) return InvalidParameter;
    auto* object = static_cast<GraphicsObject*>(graphics);
    // Flushes before destroying, so everything drawn has reached the device context's surface
    // data.
    cairo_surface_flush(cairo_get_target(object->cr));
    cairo_destroy(object->cr);
    delete object;
    return Ok;
}

GpStatus GdipGraphicsClear(GpGraphics* graphics, ARGB color) {
    if (graphics == nullptr) return InvalidParameter;
    cairo_t* cr = static_cast<GraphicsObject*>(graphics)->cr;
    cairo_save(cr);
    // SOURCE replaces every pixel, alpha included, instead of blending over it. The save and
    // restore keep this operator and the source away from later drawing, and the current clip
    // still applies.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    setSourceArgb(cr, color);
    cairo_paint(cr);
    cairo_restore(cr);
    return Ok;
}

GpStatus GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width,
                            INT height) {
    if (graphics == nullptr || image == nullptr) return InvalidParameter;
    cairo_surface_t* surface = imageOf(image)->surface;
    // Uses the whole image as the source rectangle, so a 64×32 image drawn into 128×64 is scaled
    // by 2 on each axis.
    return GdipDrawImageRectRectI(
        graphics, image, x, y, width, height, 0, 0, cairo_image_surface_get_width(surface),
        cairo_image_surface_get_height(surface), UnitPixel, nullptr, nullptr, nullptr);
}

GpStatus GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dstX, INT dstY,
                                INT dstWidth, INT dstHeight, INT srcX, INT srcY, INT srcWidth,
                                INT srcHeight, GpUnit srcUnit,
                                const GpImageAttributes* imageAttributes, DrawImageAbort, VOID*) {
    if (graphics == nullptr || image == nullptr) return InvalidParameter;
    if (srcUnit != UnitPixel || imageAttributes != nullptr) return NotImplemented;
    // An empty or negative size on either side draws nothing and still succeeds.
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return Ok;
    cairo_t* cr = static_cast<GraphicsObject*>(graphics)->cr;
    cairo_save(cr);
    cairo_rectangle(cr, dstX, dstY, dstWidth, dstHeight);
    // The clip stops a scaled or offset source from painting outside the destination rectangle.
    cairo_clip(cr);
    cairo_translate(cr, dstX, dstY);
    const bool scaled = dstWidth != srcWidth || dstHeight != srcHeight;
    // Maps source pixel srcX+u to dstX+u·dstWidth/srcWidth. For example, with source 0,0,64,32 and
    // destination 10,20,128,64, the scale is 2, so source column 5 lands at x 20.
    if (scaled)
        cairo_scale(cr, static_cast<double>(dstWidth) / srcWidth,
                    static_cast<double>(dstHeight) / srcHeight);
    // Parts of the source rectangle outside the image are transparent.
    cairo_set_source_surface(cr, imageOf(image)->surface, -srcX, -srcY);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
    // Nearest sampling copies pixels exactly when the size is unchanged. Scaling uses the smoother
    // GOOD filter.
    cairo_pattern_set_filter(cairo_get_source(cr),
                             scaled ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    return Ok;
}

}  // namespace DllExports

}  // namespace Gdiplus
