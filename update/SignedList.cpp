/*
 * Checks signed update lists and keeps the highest version accepted so far. verifyList finds the
 * signature line with splitSignature, decodes it with fromBase64 and tries each key that
 * parsePublicKeys produced. checkFetchedList adds the version and expiry checks, reading only the
 * signed bytes. readAcceptedVersion and writeAcceptedVersion keep the version record that
 * checkFetchedList compares against. Every libsodium call is preceded by initialiseSodium.
 */
#include "update/SignedList.h"

#include "platform/win32.h"
#include "update/ExePath.h"
#include "update/FileList.h"
#include "update/StateFile.h"
#include "update/Texts.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs count as blanks: "  abc\t" gives "abc", and a text of blanks only gives an
// empty string.
std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// libsodium wants this once before anything else; later calls are no-ops.
void initialiseSodium() {
    // A function-local static, so sodium_init runs once, on the first call, even with several
    // threads. Its result is not looked at.
    static const int ready = sodium_init();
    (void)ready;
}

}  // namespace

std::string toBase64(const unsigned char* data, std::size_t length) {
    initialiseSodium();
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // The length counts the terminating NUL: 32 bytes give 44 characters plus one, so the string
    // is 45 long until the resize below.
    std::string text(sodium_base64_encoded_len(length, variant), '\0');
    (void)sodium_bin2base64(text.data(), text.size(), data, length, variant);
    text.resize(text.find('\0'));
    return text;
}

bool fromBase64(const std::string& text, unsigned char* out, std::size_t length) {
    initialiseSodium();
    std::size_t decoded = 0;
    const char* end = nullptr;
    // A null ignore set means no blank or line end may appear inside the text.
    if (sodium_base642bin(out, length, text.data(), text.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // Decoding stops at the first character that is not base64, so `end` must reach the text's
    // end; otherwise text with trailing junk would pass. A text decoding to fewer or more bytes
    // than `length` is refused too.
    return decoded == length && end == text.data() + text.size();
}

std::vector<PublicKey> parsePublicKeys(const std::string& value) {
    std::vector<PublicKey> keys;
    std::size_t start = 0;
    // `<=` reads the part after the last comma as well. "A, B," gives "A", "B" and an empty part,
    // which is skipped; an empty value gives a single empty part and no key.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);  // never a trail byte
        if (comma == std::string::npos) comma = value.size();
        const std::string part = trimmed(value.substr(start, comma - start));
        PublicKey key{};
        if (!part.empty() && fromBase64(part, key.data(), key.size())) keys.push_back(key);
        start = comma + 1;
    }
    return keys;
}

// ACCEPTED has no reason and gets a static empty string, so the returned reference stays valid.
const std::string& reasonText(ListCheck check) {
    switch (check) {
        case ListCheck::NO_SIGNATURE:
            return texts::reasonNoSignature();
        case ListCheck::BAD_SIGNATURE:
            return texts::reasonBadSignature();
        case ListCheck::MALFORMED:
            return texts::reasonMalformed();
        case ListCheck::OLDER_VERSION:
            return texts::reasonOlderVersion();
        case ListCheck::EXPIRED:
            return texts::reasonExpired();
        case ListCheck::ACCEPTED:
            break;
    }
    static const std::string none;
    return none;
}

bool splitSignature(const std::string& text, std::string* signedPart, std::string* signature) {
    std::size_t end = text.size();
    if (end >= 2 && text.compare(end - 2, 2, "\r\n") == 0) {
        end -= 2;
    } else if (end >= 1 && text[end - 1] == '\n') {
        end -= 1;
    }
    // The `end == 0` test keeps `end - 1` from wrapping round on an empty text. For
    // "版本=3\n签名=xyz\r\n" the CR LF is dropped, rfind finds the LF after "3", and the line starts
    // just after it.
    const std::size_t newline = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const std::size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
    const std::string prefix = texts::keySignature() + "=";
    // "签名=x\n\n" fails here: one LF is dropped, the remaining LF is the last line's start, and
    // that line is empty.
    if (end - lineStart < prefix.size() || text.compare(lineStart, prefix.size(), prefix) != 0)
        return false;
    const std::string value =
        text.substr(lineStart + prefix.size(), end - lineStart - prefix.size());
    // A line end left inside the value means the text ended with more than one line end, as in
    // "\r\r\n".
    if (value.find_first_of("\r\n") != std::string::npos) return false;
    *signedPart = text.substr(0, lineStart);
    *signature = value;
    return true;
}

ListCheck verifyList(const std::string& text, const std::vector<PublicKey>& keys,
                     std::string* signedPart) {
    initialiseSodium();
    std::string part;
    std::string encoded;
    if (!splitSignature(text, &part, &encoded)) return ListCheck::NO_SIGNATURE;
    Signature signature{};
    if (!fromBase64(encoded, signature.data(), signature.size())) return ListCheck::BAD_SIGNATURE;
    // Keys are tried in order and the first that verifies wins. With no keys the loop does not run
    // and the result is BAD_SIGNATURE. `signedPart` is written only on success.
    for (const PublicKey& key : keys) {
        if (crypto_sign_verify_detached(signature.data(),
                                        reinterpret_cast<const unsigned char*>(part.data()),
                                        part.size(), key.data()) == 0) {
            *signedPart = std::move(part);
            return ListCheck::ACCEPTED;
        }
    }
    return ListCheck::BAD_SIGNATURE;
}

std::optional<std::uint64_t> parseUnsigned64(const std::string& text) {
    // UINT64_MAX has 20 digits, so a longer text cannot fit. Leading zeros are accepted; a sign is
    // not.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // number * 10 + digit stays within 64 bits exactly when number <= (UINT64_MAX - digit) /
        // 10. "18446744073709551616" fails here at its last digit.
        if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

ListCheck checkFetchedList(const std::string& text, const std::vector<PublicKey>& keys,
                           std::uint64_t highestAccepted, std::uint64_t now,
                           std::string* signedPart, std::uint64_t* version,
                           std::optional<FileListSection>* list) {
    std::string part;
    const ListCheck signature = verifyList(text, keys, &part);
    if (signature != ListCheck::ACCEPTED) return signature;
    // Only what the signature covers is read.
    FileListSection section = FileListSection::fromText(part);
    const std::optional<std::uint64_t> listVersion =
        parseUnsigned64(section.value(texts::keyVersion(), "", 64));
    // A version or expiry that does not parse returns MALFORMED before the version or expiry
    // comparisons run.
    if (!listVersion) return ListCheck::MALFORMED;
    const std::string expiry = section.value(texts::keyExpires(), "", 64);
    std::optional<std::uint64_t> expires;
    if (!expiry.empty()) {
        expires = parseUnsigned64(expiry);
        if (!expires) return ListCheck::MALFORMED;
    }
    // A list of the same version as the record passes, so the list already accepted can be fetched
    // again.
    if (*listVersion < highestAccepted) return ListCheck::OLDER_VERSION;
    // The list still passes when `now` equals its expiry; it is refused only one second later.
    if (expires && now > *expires) return ListCheck::EXPIRED;
    *signedPart = std::move(part);
    *version = *listVersion;
    if (list != nullptr) *list = std::move(section);
    // The outputs are written only here, so a refused list leaves the caller's values as they
    // were.
    return ListCheck::ACCEPTED;
}

std::uint64_t listVersion(const FileListSection& list) {
    // A version that is missing or does not parse gives 0.
    return parseUnsigned64(list.value(texts::keyVersion(), "", 64)).value_or(0);
}

std::uint64_t readAcceptedVersion() {
    std::string text;
    // A missing or unreadable record, or one over 64 bytes, gives 0, and then any version passes.
    // Trailing CR and LF are stripped, so a record ending in a line end still parses.
    if (!readWholeFile(exeRelativePath(LIST_VERSION_FILE), 64, &text)) return 0;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return parseUnsigned64(text).value_or(0);
}

void writeAcceptedVersion(std::uint64_t version) {
    // Replaced in one step: a half-written record would read as 0 and let
    // an older list back in. A record that cannot be written lets this
    // version be accepted once more, nothing worse.
    (void)replaceFileContent(exeRelativePath(LIST_VERSION_FILE), std::to_string(version));
}
