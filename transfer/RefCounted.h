// Base of the reference-counted records that cross threads (the download
// requests). An object starts with one reference, held by whoever made it.
//
// Thread-safe: addRef and release may run on any thread at the same time;
// the count is atomic and exactly one release destroys the object.
#pragma once

#include <atomic>

#include "platform/win32.h"

class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    // Drops one reference; the one that finds the count at 1 or less destroys
    // the object, so the caller must not touch it afterwards.
    virtual void release();
    virtual ~RefCounted();

    // Takes one more reference, e.g. for a delivery that must keep a request
    // alive while no lock is held.
    void addRef();

    // The current count, for tests and diagnostics; it may change at once.
    LONG references() const { return refCount.load(std::memory_order_acquire); }

protected:
    std::atomic<LONG> refCount{1};
};
