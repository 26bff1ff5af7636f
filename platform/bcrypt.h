// The Windows CNG hash functions (bcrypt.dll), the least subset the launcher
// hashes files with: one algorithm provider, hash objects fed in pieces,
// their digest. On Windows they are the system's; here they are OpenSSL's
// libcrypto, which uses the processor's SHA instructions where it has them.
//
// Only SHA-256 is provided. A provider may be shared by every thread; a hash
// object belongs to one thread at a time.
#pragma once

#include "platform/kernel.h"

using NTSTATUS = LONG;
using PUCHAR = unsigned char*;
using BCRYPT_HANDLE = void*;
using BCRYPT_ALG_HANDLE = void*;
using BCRYPT_HASH_HANDLE = void*;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225u);
#define BCRYPT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)

// The algorithm's name, as Windows spells it.
#define BCRYPT_SHA256_ALGORITHM u"SHA256"

// STATUS_NOT_FOUND for any algorithm but SHA-256; `implementation` must be
// null and `flags` 0.
NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algorithmId,
                                     LPCWSTR implementation, ULONG flags);
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags);
// The hash object's memory is the system's: `hashObject` must be null, and
// no secret (no HMAC) is supported.
NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject,
                          ULONG hashObjectLength, PUCHAR secret, ULONG secretLength, ULONG flags);
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG inputLength, ULONG flags);
// Writes the digest (`outputLength` must be the digest's length, 32) and
// ends the hash object: only BCryptDestroyHash may follow.
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG outputLength, ULONG flags);
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
