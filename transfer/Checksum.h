// The file list's checksum of a file: a rolling 32-bit sum over its bytes,
// masked. It is kept up to date chunk by chunk while a file arrives, so a
// download is verified without reading it a second time, and it is what the
// up-to-date check computes over a local file.
#pragma once

#include <cstddef>

#include "platform/win32.h"

// The constant a file list's checksum is XORed with; the download manager's
// path hash ends with the same.
constexpr DWORD CHECKSUM_MASK = 0x86352107u;

class Checksum {
public:
    // Adds `length` bytes at `data` to the sum.
    void add(const void* data, std::size_t length);
    // Starts again from an empty file.
    void reset() { sum = 0; }
    // The value a file list carries for the bytes added so far.
    DWORD value() const { return sum ^ CHECKSUM_MASK; }

private:
    DWORD sum = 0;
};
