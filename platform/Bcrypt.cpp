/*
 * Implements the SHA-256 subset of the BCrypt hashing calls on top of OpenSSL's EVP digests. The
 * call order is fixed: open a provider, which fetches the digest, then create a hash object from
 * it, feed it data, finish it once into a buffer of exactly the digest size, destroy the hash and
 * close the provider. Calls are refused when they pass an implementation name, flags, a
 * caller-supplied object buffer or a secret. Any algorithm name other than SHA-256 gives
 * STATUS_NOT_FOUND. A finished hash object refuses more data and a second finish with
 * STATUS_INVALID_HANDLE.
 */
#include "platform/bcrypt.h"

#include <openssl/evp.h>

#include <cstring>
#include <string_view>

namespace {

// A provider is the digest fetched once: fetching it again for every hash
// object would cost a look-up in OpenSSL's tables each time.
struct Provider {
    EVP_MD* digest;
};

// A hash object: the context, and whether its digest was taken.
struct HashObject {
    EVP_MD_CTX* context;
    bool finished;
};

// The scan stops once it is one unit past the wanted length. A longer name therefore compares
// unequal without being read to its end.
bool isSha256(LPCWSTR name) {
    if (name == nullptr) return false;
    const std::u16string_view wanted = BCRYPT_SHA256_ALGORITHM;
    std::size_t length = 0;
    while (name[length] != 0 && length <= wanted.size()) ++length;
    return std::u16string_view(name, length) == wanted;
}

}  // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algorithmId,
                                     LPCWSTR implementation, ULONG flags) {
    if (algorithm == nullptr || implementation != nullptr || flags != 0)
        return STATUS_INVALID_PARAMETER;
    *algorithm = nullptr;
    if (!isSha256(algorithmId)) return STATUS_NOT_FOUND;
    // The provider owns this fetched digest until BCryptCloseAlgorithmProvider frees it.
    EVP_MD* digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (digest == nullptr) return STATUS_NOT_FOUND;
    *algorithm = new Provider{digest};
    return STATUS_SUCCESS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG) {
    auto* provider = static_cast<Provider*>(algorithm);
    if (provider == nullptr) return STATUS_INVALID_HANDLE;
    EVP_MD_free(provider->digest);
    delete provider;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject,
                          ULONG hashObjectLength, PUCHAR secret, ULONG secretLength, ULONG flags) {
    auto* provider = static_cast<Provider*>(algorithm);
    if (provider == nullptr) return STATUS_INVALID_HANDLE;
    if (hash == nullptr || hashObject != nullptr || hashObjectLength != 0 || secret != nullptr ||
        secretLength != 0 || flags != 0)
        return STATUS_INVALID_PARAMETER;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return STATUS_NO_MEMORY;
    // A failed init frees the context so nothing leaks, and it is reported as STATUS_NO_MEMORY.
    if (EVP_DigestInit_ex(context, provider->digest, nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return STATUS_NO_MEMORY;
    }
    *hash = new HashObject{context, false};
    return STATUS_SUCCESS;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG inputLength, ULONG flags) {
    auto* object = static_cast<HashObject*>(hash);
    if (object == nullptr || object->finished) return STATUS_INVALID_HANDLE;
    if ((input == nullptr && inputLength != 0) || flags != 0) return STATUS_INVALID_PARAMETER;
    // Zero-length input never reaches OpenSSL, which is why a null input with length 0 is
    // accepted.
    if (inputLength != 0 && EVP_DigestUpdate(object->context, input, inputLength) != 1)
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG outputLength, ULONG flags) {
    auto* object = static_cast<HashObject*>(hash);
    if (object == nullptr || object->finished) return STATUS_INVALID_HANDLE;
    // The buffer must be exactly the digest size, 32 bytes for SHA-256; both shorter and longer
    // buffers are refused.
    if (output == nullptr || flags != 0 ||
        outputLength != static_cast<ULONG>(EVP_MD_CTX_get_size(object->context)))
        return STATUS_INVALID_PARAMETER;
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(object->context, output, &written) != 1) return STATUS_INVALID_PARAMETER;
    // Set only after a successful final, so this object cannot produce a second digest.
    object->finished = true;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) {
    auto* object = static_cast<HashObject*>(hash);
    if (object == nullptr) return STATUS_INVALID_HANDLE;
    // Destroying works the same on finished and unfinished objects.
    EVP_MD_CTX_free(object->context);
    delete object;
    return STATUS_SUCCESS;
}
