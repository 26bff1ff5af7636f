// Fixed global memory blocks and the stream over one.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/gdiplus.h"

namespace {

// Guards the block table for GlobalAlloc, GlobalFree and every lookup through blockSize.
std::mutex blocksMutex;

// Block address -> size in bytes; the stream needs the size, and GlobalFree
// must tell a block from any other pointer.
std::unordered_map<void*, SIZE_T>& blocks() {
    static std::unordered_map<void*, SIZE_T> table;
    return table;
}

bool blockSize(HGLOBAL block, SIZE_T* size) {
    std::lock_guard<std::mutex> lock(blocksMutex);
    auto found = blocks().find(block);
    if (found == blocks().end()) return false;
    *size = found->second;
    return true;
}

// Reads a block forward from a private position. The creator holds the single starting reference.
class GlobalStream final : public IStream {
public:
    GlobalStream(HGLOBAL block, SIZE_T size, bool deleteOnRelease)
        : block_(block), size_(size), deleteOnRelease_(deleteOnRelease) {}

    ULONG AddRef() override { return ++references_; }

    // `left` is the count after the decrement. The last Release frees the block only when
    // deleteOnRelease was asked for.
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            if (deleteOnRelease_) (void)GlobalFree(block_);
            delete this;
        }
        return left;
    }

    HRESULT Read(void* buffer, ULONG size, ULONG* bytesRead) override {
        if (buffer == nullptr && size != 0) return E_INVALIDARG;
        const SIZE_T available = size_ - position_;
        const ULONG count = available < size ? static_cast<ULONG>(available) : size;
        if (count != 0) std::memcpy(buffer, static_cast<const char*>(block_) + position_, count);
        position_ += count;
        if (bytesRead != nullptr) *bytesRead = count;
        // Asking for 8 bytes with 4 remaining copies 4 and returns S_FALSE. Asking at the end
        // copies 0 and also returns S_FALSE, unless 0 bytes were asked for.
        return count == size ? S_OK : S_FALSE;
    }

private:
    // The destructor is private, so only Release can delete a stream.
    ~GlobalStream() = default;

    std::atomic<ULONG> references_{1};
    HGLOBAL block_;
    SIZE_T size_;
    SIZE_T position_ = 0;
    bool deleteOnRelease_;
};

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    if (flags != GMEM_FIXED) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A zero-byte block is still a block of its own.
    void* block = std::malloc(bytes != 0 ? bytes : 1);
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(blocksMutex);
    blocks()[block] = bytes;
    return block;
}

LPVOID GlobalLock(HGLOBAL block) {
    SIZE_T size = 0;
    if (!blockSize(block, &size)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Returns the block itself, with no lock count kept.
    return block;
}

BOOL GlobalUnlock(HGLOBAL block) {
    SIZE_T size = 0;
    SetLastError(blockSize(block, &size) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    // Always returns FALSE. The last error tells whether the block was known.
    return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    {
        std::lock_guard<std::mutex> lock(blocksMutex);
        if (blocks().erase(block) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            // An unknown pointer, or one already freed, is returned unchanged and not freed.
            return block;
        }
    }
    std::free(block);
    return nullptr;
}

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, LPSTREAM* stream) {
    if (stream == nullptr) return E_INVALIDARG;
    *stream = nullptr;
    SIZE_T size = 0;
    // Only blocks made by GlobalAlloc are accepted, so null is rejected. The stream keeps the size
    // the block had when the stream was made.
    if (!blockSize(block, &size)) return E_INVALIDARG;
    *stream = new (std::nothrow) GlobalStream(block, size, deleteOnRelease != FALSE);
    return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}
