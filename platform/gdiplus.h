// The drawing half of the Windows subset: memory device contexts and
// bitmaps with BitBlt, fixed global memory blocks with a stream over one,
// and the flat GDI+ subset the splash window is drawn with (images decoded
// from streams, graphics on a memory device context, image drawing, fonts,
// string formats, solid brushes, strings).
//
// Objects belong to the thread that uses them (the launcher's GUI thread);
// only the handle tables, the GDI+ start count and the global blocks are
// safe to touch from several threads. Handles that were deleted must not be
// used again, as on Windows; null handles are refused with an error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel.h"

// ---------------------------------------------------------------- GDI

using HGDIOBJ = void*;
using LANGID = WORD;
using SIZE_T = std::size_t;
using VOID = void;

constexpr DWORD SRCCOPY = 0x00CC0020;

// A memory device context, compatible with `dc` (null: the screen), with a
// 1 x 1 placeholder bitmap selected into it until the caller selects its own.
HDC CreateCompatibleDC(HDC dc);
// A bitmap in the display's format (opaque 32-bit colour), black. A zero
// width or height gives a 1 x 1 bitmap, as on Windows; a negative one fails.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Bitmaps into memory device contexts only. Returns the bitmap that was
// selected before, or null when a handle is not valid or the bitmap is
// already selected into another device context.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Deletes a bitmap. One still selected into a device context goes when it
// leaves it (another bitmap selected, or the context deleted).
BOOL DeleteObject(HGDIOBJ object);
// Memory device contexts only; a window's context is released, not deleted.
BOOL DeleteDC(HDC dc);
// Copies width x height pixels from (srcX, srcY) of `src` to (x, y) of
// `dest`, clipped to both. `src` is a memory device context; `dest` is one
// too, or a window's context: then the block becomes part of what the
// window shows. Only SRCCOPY.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);

// ---------------------------------------------------------------- global memory and streams

using HRESULT = LONG;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

constexpr UINT GMEM_FIXED = 0x0000;

// Fixed blocks only: the handle is the block's address. Null with
// ERROR_INVALID_PARAMETER for other kinds, ERROR_NOT_ENOUGH_MEMORY when no
// memory is left.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL block);
// A fixed block has no lock count: FALSE with last error 0, as on Windows.
BOOL GlobalUnlock(HGLOBAL block);
// Null on success, the block when it is not one of GlobalAlloc's.
HGLOBAL GlobalFree(HGLOBAL block);

// A reference-counted byte stream; the object goes with its last Release.
struct IStream {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Reads up to `size` bytes from the current position and moves past
    // them. S_OK when all were read, S_FALSE when the end came first.
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* bytesRead) = 0;

protected:
    ~IStream() = default;
};
using LPSTREAM = IStream*;

// A stream over the whole of a GlobalAlloc block, at position 0, with one
// reference. With `deleteOnRelease` the block is freed with the stream.
// A null block is refused (E_INVALIDARG): the launcher always brings one.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, LPSTREAM* stream);

// ---------------------------------------------------------------- GDI+

namespace Gdiplus {

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
    PropertyNotFound = 19,
    PropertyNotSupported = 20,
};
using GpStatus = Status;

using ARGB = DWORD;
using REAL = float;

enum Unit {
    UnitWorld = 0,
    UnitDisplay = 1,
    UnitPixel = 2,
    UnitPoint = 3,
    UnitInch = 4,
    UnitDocument = 5,
    UnitMillimeter = 6,
};
using GpUnit = Unit;

enum FontStyle {
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleBoldItalic = 3,
};

enum StringAlignment {
    StringAlignmentNear = 0,  // left, or top for the line alignment
    StringAlignmentCenter = 1,
    StringAlignmentFar = 2,
};

struct RectF {
    RectF() : X(0), Y(0), Width(0), Height(0) {}
    RectF(REAL x, REAL y, REAL width, REAL height) : X(x), Y(y), Width(width), Height(height) {}
    REAL X;
    REAL Y;
    REAL Width;
    REAL Height;
};

enum DebugEventLevel { DebugEventLevelFatal, DebugEventLevelWarning };
using DebugEventProc = VOID (*)(DebugEventLevel level, CHAR* message);

struct GdiplusStartupInput {
    GdiplusStartupInput(DebugEventProc debugEventCallback = nullptr,
                        BOOL suppressBackgroundThread = FALSE, BOOL suppressExternalCodecs = FALSE)
        : GdiplusVersion(1),
          DebugEventCallback(debugEventCallback),
          SuppressBackgroundThread(suppressBackgroundThread),
          SuppressExternalCodecs(suppressExternalCodecs) {}
    UINT GdiplusVersion;
    DebugEventProc DebugEventCallback;
    BOOL SuppressBackgroundThread;
    BOOL SuppressExternalCodecs;
};
// Not supported here: pass null.
struct GdiplusStartupOutput;

// Each successful start gives a token of its own (never 0); GDI+ runs while
// at least one token is open. Version 1 only; a suppressed background thread
// needs an output record, which is not supported (NotImplemented).
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                      GdiplusStartupOutput* output);
// Closes the token; an unknown or already closed token is ignored.
void GdiplusShutdown(ULONG_PTR token);

// The flat API's object types. Only pointers to them are handed out.
class GpImage {};
class GpGraphics {};
class GpFontFamily {};
class GpFontCollection {};
class GpFont {};
class GpStringFormat {};
class GpImageAttributes {};
class GpBrush {};
class GpSolidFill : public GpBrush {};

using DrawImageAbort = BOOL (*)(VOID* data);

namespace DllExports {

// Calls that create an object fail with GdiplusNotInitialized while GDI+ is
// not running; null arguments give InvalidParameter.

// Decodes a PNG from the stream's current position to its end. The image
// keeps a reference on the stream until it is disposed. Data that is not a
// PNG gives UnknownImageFormat, a damaged PNG GenericError; *image is then
// null.
GpStatus GdipLoadImageFromStream(IStream* stream, GpImage** image);
GpStatus GdipCloneImage(GpImage* image, GpImage** cloneImage);
GpStatus GdipDisposeImage(GpImage* image);
GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus GdipGetImageHeight(GpImage* image, UINT* height);

// Graphics on the bitmap selected into a memory device context (a window's
// context is not supported: NotImplemented). Pixel units, no transform.
GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
GpStatus GdipDeleteGraphics(GpGraphics* graphics);
// Every pixel becomes `color`.
GpStatus GdipGraphicsClear(GpGraphics* graphics, ARGB color);
// The whole image into the destination rectangle (scaled when the sizes
// differ), blended over what is there by its alpha.
GpStatus GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width,
                            INT height);
// The source rectangle (clipped to the image) into the destination one.
// Pixel source unit only; no image attributes. An empty rectangle draws
// nothing and succeeds.
GpStatus GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dstX, INT dstY,
                                INT dstWidth, INT dstHeight, INT srcX, INT srcY, INT srcWidth,
                                INT srcHeight, GpUnit srcUnit,
                                const GpImageAttributes* imageAttributes, DrawImageAbort callback,
                                VOID* callbackData);

// A family of the system's fonts (null collection) that fontconfig really
// has under that name (case-insensitively); FontFamilyNotFound otherwise.
GpStatus GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* fontCollection,
                                      GpFontFamily** fontFamily);
GpStatus GdipGetGenericFontFamilySansSerif(GpFontFamily** fontFamily);
GpStatus GdipDeleteFontFamily(GpFontFamily* fontFamily);
// Sizes in points are taken at 96 dots per inch; UnitPixel and UnitWorld
// are pixels. Other units give InvalidParameter.
GpStatus GdipCreateFont(const GpFontFamily* fontFamily, REAL emSize, INT style, Unit unit,
                        GpFont** font);
GpStatus GdipDeleteFont(GpFont* font);

// Format flags are not supported (only 0); the language is ignored.
GpStatus GdipCreateStringFormat(INT formatAttributes, LANGID language, GpStringFormat** format);
GpStatus GdipDeleteStringFormat(GpStringFormat* format);
GpStatus GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align);
GpStatus GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align);

GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
GpStatus GdipDeleteBrush(GpBrush* brush);

// UTF-16 text (`length` code units, -1: up to the terminator) laid out in
// the rectangle: lines wrap at its width (a width of 0: no wrapping) and
// are aligned in it as the format says; what falls outside the rectangle
// is cut off (a height of 0: no cut).
GpStatus GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                        const RectF* layoutRect, const GpStringFormat* stringFormat,
                        const GpBrush* brush);

}  // namespace DllExports

}  // namespace Gdiplus
