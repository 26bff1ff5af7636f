#include "transfer/Sha256.h"

Sha256::Sha256() { reset(); }

void Sha256::add(const void* data, std::size_t length) {
    if (length != 0)
        (void)crypto_hash_sha256_update(&state, static_cast<const unsigned char*>(data), length);
}

void Sha256::reset() { (void)crypto_hash_sha256_init(&state); }

Sha256::Digest Sha256::digest() const {
    crypto_hash_sha256_state copy = state;  // final() consumes the state
    Digest digest{};
    (void)crypto_hash_sha256_final(&copy, digest.data());
    return digest;
}

std::string Sha256::toHex(const Digest& digest) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (unsigned char byte : digest) {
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
    if (text.size() != digest.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return digest;
}
