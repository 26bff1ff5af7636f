// SHA-256 of a file's bytes, kept up to date chunk by chunk: what a file
// list carries for each file (哈希_N), so that a download is checked against
// the list without reading it a second time, and what the up-to-date check
// computes over a local file. The system's hash (the CNG functions) does the
// work, at the speed of the processor's SHA instructions.
//
// One object belongs to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/win32.h"

class Sha256 {
public:
    using Digest = std::array<unsigned char, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Adds `length` bytes at `data`.
    void add(const void* data, std::size_t length);
    // Starts again from an empty file.
    void reset();
    // The digest of the bytes added so far; the hash then starts again from
    // an empty file. All zeros when the system offers no SHA-256 (which then
    // matches no list).
    Digest finish();

    // The digest of `length` bytes at `data`, in one call.
    static Digest of(const void* data, std::size_t length);

    // 64 lowercase hexadecimal digits, as lists carry them.
    static std::string toHex(const Digest& digest);
    // The digest written as 64 hexadecimal digits (either case); nothing for
    // any other text.
    static std::optional<Digest> fromHex(const std::string& text);

private:
    BCRYPT_HASH_HANDLE handle = nullptr;
    bool failed = false;  // a call of the system's hash failed since the last start
};
