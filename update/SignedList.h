// Signed update descriptions. An operator who puts "签名公钥" (one or more
// base64 Ed25519 public keys, separated by commas) into update.hosts gets
// only lists that one of those keys signed: a list carries, as its last line,
// "签名=<base64 signature over every byte before that line>", beside
// "版本=<unsigned 64-bit number>", an optional "有效期至=<Unix time>" and a
// SHA-256 "哈希_N" per entry. The launcher accepts a list only when the
// signature verifies, its version is not lower than the highest it accepted
// before (kept in data\list.version) and it has not expired, and then reads
// nothing but the signed bytes.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/FileList.h"
#include "update/StateFile.h"

using PublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;
using SecretKey = std::array<unsigned char, crypto_sign_SECRETKEYBYTES>;
using Signature = std::array<unsigned char, crypto_sign_BYTES>;

// The keys of a "签名公钥" value: base64 keys separated by commas, blanks
// around each ignored. A part that is no key is left out, so a value with no
// usable key yields none (and then no list verifies).
std::vector<PublicKey> parsePublicKeys(const std::string& value);

// Standard base64 with padding, as keys and signatures are written.
std::string toBase64(const unsigned char* data, std::size_t length);
// Decodes `text` (nothing else around it) into exactly `length` bytes.
bool fromBase64(const std::string& text, unsigned char* out, std::size_t length);

enum class ListCheck {
    ACCEPTED,
    NO_SIGNATURE,   // the text does not end with a signature line
    BAD_SIGNATURE,  // no configured key verifies it (or the signature is no signature)
    MALFORMED,      // a missing or invalid version, or an invalid expiry
    OLDER_VERSION,  // lower than the highest version accepted before
    EXPIRED,        // past its expiry
};

// The reason's text for the log (texts::reason...).
const std::string& reasonText(ListCheck check);

// The list's text split at its signature line: `signedPart` is every byte
// before that line. The line must be the last one, "签名=" at its start, and
// be followed by nothing but one line end (CR LF or LF). False otherwise.
bool splitSignature(const std::string& text, std::string* signedPart, std::string* signature);

// Checks the signature only: ACCEPTED, NO_SIGNATURE or BAD_SIGNATURE. On
// ACCEPTED `signedPart` receives the signed bytes.
ListCheck verifyList(const std::string& text, const std::vector<PublicKey>& keys,
                     std::string* signedPart);

// The whole check of a fetched list: the signature, then its version
// against `highestAccepted` and its expiry against `now` (Unix time). On
// ACCEPTED `signedPart` receives the signed bytes, `version` the list's
// version and `list`, when given, the signed bytes read as update.files (the
// table the check itself read, so that nobody parses the list again).
ListCheck checkFetchedList(const std::string& text, const std::vector<PublicKey>& keys,
                           std::uint64_t highestAccepted, std::uint64_t now,
                           std::string* signedPart, std::uint64_t* version,
                           std::optional<FileListSection>* list = nullptr);

// The version ("版本") a list's signed part gives; 0 when it gives none.
std::uint64_t listVersion(const FileListSection& list);

// An unsigned decimal of at most 64 bits, digits only; nothing otherwise.
std::optional<std::uint64_t> parseUnsigned64(const std::string& text);

// The highest list version accepted so far (data\list.version; 0 when none
// is recorded), and its record, replaced whole.
std::uint64_t readAcceptedVersion();
void writeAcceptedVersion(std::uint64_t version);
