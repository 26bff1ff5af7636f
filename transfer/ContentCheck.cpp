/*
 * Feeds a file's bytes into either the SHA-256 or the 32-bit sum, whichever is expected, with the
 * hash taking precedence, then compares the result. identity writes the same expectation as text.
 */
#include "transfer/ContentCheck.h"

#include <vector>

std::string ContentCheck::identity(const std::optional<DWORD>& checksum,
                                   const std::optional<Sha256::Digest>& hash) {
    if (hash) return "sha256:" + Sha256::toHex(*hash);
    if (checksum) return "sum:" + std::to_string(*checksum);
    return "-";
}

void ContentCheck::reset() {
    sum.reset();
    digest.reset();
}

void ContentCheck::add(const void* data, std::size_t length) {
    if (expectedDigest)
        digest.add(data, length);
    else if (expectedSum)
        sum.add(data, length);
}

std::uint64_t ContentCheck::addStream(std::FILE* stream) {
    std::vector<unsigned char> block(256 * 1024);
    std::uint64_t read = 0;
    for (;;) {
        const std::size_t count = crt::fread(block.data(), 1, block.size(), stream);
        add(block.data(), count);
        read += count;
        // A short read ends the loop, whether at end of file or on a read error.
        if (count < block.size()) return read;
    }
}

bool ContentCheck::matches() {
    bool same = true;
    if (expectedDigest)
        same = digest.finish() == *expectedDigest;
    else if (expectedSum)
        same = sum.value() == *expectedSum;
    // Only the sum is reset here; the digest stays as finish left it.
    sum.reset();
    return same;
}
