// The CNG hash functions the launcher hashes files with: SHA-256 as the
// standard's vectors give it, fed whole or in pieces, and the refusals the
// program relies on (an unknown algorithm, a digest of the wrong length).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

// Writes each byte as two lowercase digits, high nibble first.
std::string hex(const std::vector<unsigned char>& bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += DIGITS[b >> 4];
        text += DIGITS[b & 15];
    }
    return text;
}

// The digest of `data` fed in pieces of `piece` bytes (0: in one call).
std::string sha256(const std::string& data, std::size_t piece) {
    // Uses EXPECT, not ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
              STATUS_SUCCESS);
    BCRYPT_HASH_HANDLE hash = nullptr;
    EXPECT_EQ(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
    // Copies the input because BCryptHashData takes a non-const byte pointer.
    std::string rest = data;
    auto* bytes = reinterpret_cast<unsigned char*>(rest.data());
    std::size_t left = rest.size();
    while (left > 0) {
        // Piece 0 sends everything left in one call; otherwise up to `piece` bytes per call.
        const std::size_t n = piece == 0 ? left : std::min(piece, left);
        EXPECT_EQ(BCryptHashData(hash, bytes, static_cast<ULONG>(n), 0), STATUS_SUCCESS);
        bytes += n;
        left -= n;
    }
    // SHA-256 gives 32 bytes, the only length the finish call accepts here.
    std::vector<unsigned char> digest(32);
    EXPECT_EQ(BCryptFinishHash(hash, digest.data(), 32, 0), STATUS_SUCCESS);
    EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm, 0), STATUS_SUCCESS);
    return hex(digest);
}

TEST(Sha256Hash, GivesTheStandardsDigestsWholeOrInPieces) {
    const struct {
        std::string data;
        const char* digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.data.substr(0, 20));
        // Pieces of 1 and 63 bytes straddle SHA-256's 64-byte blocks; 65536 splits the
        // million-byte input into many multi-block calls.
        for (const std::size_t piece : {0u, 1u, 63u, 65536u}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(sha256(v.data, piece), v.digest);
        }
    }
}

TEST(Sha256Hash, RefusesWhatItDoesNotDo) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // An algorithm the layer does not provide fails with STATUS_NOT_FOUND and leaves the handle
    // null.
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, u"MD5", nullptr, 0), STATUS_NOT_FOUND);
    EXPECT_EQ(algorithm, nullptr);
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
              STATUS_SUCCESS);
    BCRYPT_HASH_HANDLE hash = nullptr;
    ASSERT_EQ(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
    unsigned char digest[32];
    // A 16-byte output is refused without ending the hash, since the 32-byte finish right after it
    // still succeeds.
    EXPECT_FALSE(BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, 16, 0)));
    EXPECT_EQ(BCryptFinishHash(hash, digest, 32, 0), STATUS_SUCCESS);
    // A finished hash takes nothing more.
    EXPECT_FALSE(BCRYPT_SUCCESS(BCryptHashData(hash, digest, 1, 0)));
    // A second finish is refused, yet the hash can still be destroyed.
    EXPECT_FALSE(BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, 32, 0)));
    EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm, 0), STATUS_SUCCESS);
}

}  // namespace
