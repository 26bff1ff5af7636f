/*
 * Computes SHA-256 through the system's CNG functions: one provider is shared by the process, and
 * each Sha256 owns a hash handle that reset creates. add feeds the input in bounded pieces, and
 * `failed` latches any error until the next reset, so later calls do nothing. finish turns any
 * failure into an all-zero digest and then resets, which makes the object usable for the next
 * input. of, toHex and fromHex are one-call helpers built on the same Digest.
 */
#include "transfer/Sha256.h"

#include <algorithm>

namespace {

// One provider for the process: opening it is the expensive part on Windows.
// It is never closed; the system releases it with the process.
BCRYPT_ALG_HANDLE provider() {
    // The static is initialised once, even across threads; a failed open is stored as null and is
    // never retried.
    static const BCRYPT_ALG_HANDLE shared = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            return BCRYPT_ALG_HANDLE{nullptr};
        return opened;
    }();
    return shared;
}

}  // namespace

Sha256::Sha256() { reset(); }

Sha256::~Sha256() {
    if (handle != nullptr) (void)BCryptDestroyHash(handle);
}

void Sha256::reset() {
    if (handle != nullptr) (void)BCryptDestroyHash(handle);
    handle = nullptr;
    // With a null provider or a failed create, failed is set and add skips all input.
    failed = provider() == nullptr ||
             !BCRYPT_SUCCESS(BCryptCreateHash(provider(), &handle, nullptr, 0, nullptr, 0, 0));
}

void Sha256::add(const void* data, std::size_t length) {
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));  // the API reads only
    while (length != 0 && !failed) {
        // BCryptHashData takes a ULONG length, so input goes in pieces of at most 2^30 bytes: 3
        // GiB is hashed in three calls.
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(length, 1u << 30));
        failed = !BCRYPT_SUCCESS(BCryptHashData(handle, bytes, piece, 0));
        bytes += piece;
        length -= piece;
    }
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    if (!failed && !BCRYPT_SUCCESS(BCryptFinishHash(handle, digest.data(),
                                                    static_cast<ULONG>(digest.size()), 0)))
        digest.fill(0);
    // Also covers an add that failed earlier, when BCryptFinishHash is never called.
    if (failed) digest.fill(0);
    // Gives the next add a fresh handle, starting from empty input.
    reset();
    return digest;
}

Sha256::Digest Sha256::of(const void* data, std::size_t length) {
    Sha256 hash;
    hash.add(data, length);
    return hash.finish();
}

std::string Sha256::toHex(const Digest& digest) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (unsigned char byte : digest) {
        // The high nibble comes first: byte 0xA7 becomes "a7".
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

std::optional<Sha256::Digest> Sha256::fromHex(const std::string& text) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Digest digest{};
    // Only exactly 64 characters are accepted; any non-hex character returns nothing.
    if (text.size() != digest.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return digest;
}
