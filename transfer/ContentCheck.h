// What a file's bytes must be, as the list tells it, and their digest while
// they arrive: the SHA-256 where the list gives one (it alone decides; the
// sum is then not even computed), else the list's 32-bit checksum, else
// nothing beyond the length, which the transfer checks itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/win32.h"
#include "transfer/Checksum.h"
#include "transfer/Sha256.h"

class ContentCheck {
public:
    void expectChecksum(DWORD checksum) { expectedSum = checksum; }
    void expectHash(const Sha256::Digest& hash) { expectedDigest = hash; }
    const std::optional<DWORD>& expectedChecksum() const { return expectedSum; }
    const std::optional<Sha256::Digest>& expectedHash() const { return expectedDigest; }
    // Whether anything beyond the length is expected.
    bool checks() const { return expectedDigest.has_value() || expectedSum.has_value(); }

    // What the complete file must match, as a size file records it: the
    // hash ("sha256:<hex>"), else the checksum ("sum:<decimal>"), else "-".
    // Partial data is resumed only for the same.
    std::string identity() const { return identity(expectedSum, expectedDigest); }
    static std::string identity(const std::optional<DWORD>& checksum,
                                const std::optional<Sha256::Digest>& hash);

    // The digest starts again from an empty file.
    void reset();
    // Adds the next `length` bytes of the file.
    void add(const void* data, std::size_t length);
    // Adds what `stream` holds from its position to its end (read in large
    // blocks); the bytes read.
    std::uint64_t addStream(std::FILE* stream);
    // Once the whole file was added: whether it is the expected one (always
    // when nothing is expected). The digest then starts again.
    bool matches();

private:
    std::optional<DWORD> expectedSum;
    std::optional<Sha256::Digest> expectedDigest;
    Checksum sum;
    Sha256 digest;
};
