// One picture decoded by GDI+, and the loading of a picture resource.
//
// GUI thread only. GDI+ must be running (GdiplusStartup) while pictures are
// loaded, drawn and destroyed.
#pragma once

#include <memory>

#include "platform/win32.h"

// Owns one GDI+ image, which may be null when decoding failed: then the
// size queries give 0 and drawing it draws nothing (GDI+ refuses a null
// image, and the caller ignores that).
class Picture {
public:
    // Decodes the stream's data (GdipLoadImageFromStream); a failure leaves
    // the image null and its status in lastStatus.
    explicit Picture(IStream* stream);
    virtual ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // A new picture with a copy of the image and this one's lastStatus; the
    // caller owns it. The launcher itself never clones.
    virtual Picture* clone() const;

    // Asked of GDI+ at every call; 0 when GDI+ reports an error, which then
    // becomes lastStatus.
    UINT width();
    UINT height();

    GpImage* image() const { return image_; }

    // Status of the last GDI+ call through this picture that failed; Ok
    // until one fails.
    Status lastStatus = Ok;

private:
    Picture(GpImage* image, Status status) : lastStatus(status), image_(image) {}

    GpImage* image_ = nullptr;
};

// The picture resource `id` of `type` from the running executable, decoded;
// none when the resource does not exist or cannot be loaded. A resource
// that does not decode still gives a Picture (null image, failing status).
std::unique_ptr<Picture> loadPictureResource(WORD id, LPCSTR type);
