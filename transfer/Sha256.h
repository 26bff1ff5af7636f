// SHA-256 of a file's bytes, kept up to date chunk by chunk like Checksum:
// what a signed file list carries for each file, so that a download is
// checked against the list without reading it a second time.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>

class Sha256 {
public:
    using Digest = std::array<unsigned char, crypto_hash_sha256_BYTES>;

    Sha256();
    // Adds `length` bytes at `data`.
    void add(const void* data, std::size_t length);
    // Starts again from an empty file.
    void reset();
    // The digest of the bytes added so far; the sum itself goes on.
    Digest digest() const;

    // 64 lowercase hexadecimal digits, as lists carry them.
    static std::string toHex(const Digest& digest);
    // The digest written as 64 hexadecimal digits (either case); nothing for
    // any other text.
    static std::optional<Digest> fromHex(const std::string& text);

private:
    crypto_hash_sha256_state state;
};
