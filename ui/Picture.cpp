#include "ui/Picture.h"

#include <cstring>

Picture::Picture(IStream* stream) {
    const Status status = GdipLoadImageFromStream(stream, &image_);
    if (status != Ok) {
        image_ = nullptr;
        lastStatus = status;
    }
}

Picture::~Picture() {
    if (image_ != nullptr) (void)GdipDisposeImage(image_);
}

Picture* Picture::clone() const {
    GpImage* copy = nullptr;
    if (image_ != nullptr && GdipCloneImage(image_, &copy) != Ok) copy = nullptr;
    return new Picture(copy, lastStatus);
}

UINT Picture::width() {
    UINT result = 0;
    const Status status = GdipGetImageWidth(image_, &result);
    if (status != Ok) {
        result = 0;
        lastStatus = status;
    }
    return result;
}

UINT Picture::height() {
    UINT result = 0;
    const Status status = GdipGetImageHeight(image_, &result);
    if (status != Ok) {
        result = 0;
        lastStatus = status;
    }
    return result;
}

std::unique_ptr<Picture> loadPictureResource(WORD id, LPCSTR type) {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), type);
    if (resource == nullptr) return nullptr;
    const DWORD size = SizeofResource(module, resource);
    HGLOBAL loaded = LoadResource(module, resource);
    if (loaded == nullptr) return nullptr;

    // GDI+ reads the stream for as long as the image exists, so the bytes go
    // into a block of their own that the stream frees with its last
    // reference, when the picture is destroyed.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, size);
    if (block == nullptr) {
        (void)FreeResource(loaded);
        return nullptr;
    }
    std::memcpy(GlobalLock(block), LockResource(loaded), size);
    IStream* stream = nullptr;
    if (CreateStreamOnHGlobal(block, TRUE, &stream) != S_OK) {
        (void)GlobalUnlock(block);
        (void)GlobalFree(block);
        (void)FreeResource(loaded);
        return nullptr;
    }
    auto picture = std::make_unique<Picture>(stream);
    (void)GlobalUnlock(block);
    stream->Release();  // the image holds its own reference
    (void)FreeResource(loaded);
    return picture;
}
