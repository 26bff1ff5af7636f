#include "transfer/RefCounted.h"

RefCounted::~RefCounted() = default;

void RefCounted::release() {
    // fetch_sub hands each caller the count it removed its reference from, so
    // two threads releasing the last two references can never both see 1.
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
}

void RefCounted::addRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
