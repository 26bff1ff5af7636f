/*
 * Folds each chunk's bytes into the sum kept between calls, so a file may arrive in pieces.
 */
#include "transfer/Checksum.h"

void Checksum::add(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    DWORD s = sum;
    // Rotate left 8 bits, then add the old sum and the byte, wrapping at 32 bits: from 0, bytes 1
    // then 2 give 1, then 256+1+2 = 259.
    for (std::size_t i = 0; i < length; ++i) s = ((s << 8) | (s >> 24)) + s + bytes[i];
    sum = s;
}
