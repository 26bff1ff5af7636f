// The checks a fetched list passes before the launcher uses it, and the
// in-memory reading of the signed bytes.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "fixtures/TempDir.h"
#include "support/Cp936.h"
#include "update/FileList.h"
#include "update/SignedList.h"

namespace {

using cp936test::ansi;

// Each KeyPair makes a fresh libsodium crypto_sign (Ed25519) key pair. sodium_init returns 0 or 1
// on success and -1 on failure, hence the check for >= 0.
struct KeyPair {
    PublicKey publicKey{};
    SecretKey secretKey{};
    KeyPair() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey.data(), secretKey.data());
    }
};

// Signs exactly the body bytes with a detached signature and returns the CP936 key followed by its
// base64 text. The line has no line end, so callers add one where a case needs it.
std::string signatureLine(const std::string& body, const KeyPair& key) {
    Signature signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                         key.secretKey.data());
    return ansi("签名=") + toBase64(signature.data(), signature.size());
}

// The section header, remote base and zero count come first, so each test only appends the lines
// it varies.
std::string listBody(const std::string& extraLines) {
    return ansi("[设置]\r\n远程地址=http://cdn/\r\n数量=0\r\n") + ansi(extraLines);
}

TEST(SignedList, OnlyALastSignatureLineWithAtMostOneLineEndCounts) {
    const KeyPair key;
    const std::string body = listBody("版本=5\r\n");
    const std::string line = signatureLine(body, key);
    struct Case {
        const char* name;
        std::string text;
        ListCheck expected;
    };
    // The signature line must be the very last line, starting at the key with no blanks before it,
    // and followed by at most one CR LF or LF. In every other layout the list counts as unsigned.
    const Case cases[] = {
        {"CR LF after it", body + line + "\r\n", ListCheck::ACCEPTED},
        {"LF after it", body + line + "\n", ListCheck::ACCEPTED},
        {"nothing after it", body + line, ListCheck::ACCEPTED},
        {"two line ends after it", body + line + "\r\n\r\n", ListCheck::NO_SIGNATURE},
        {"a line after it", body + line + "\r\n" + ansi("版本=9\r\n"), ListCheck::NO_SIGNATURE},
        {"blanks before the key", body + " " + line + "\r\n", ListCheck::NO_SIGNATURE},
        {"no signature line", body, ListCheck::NO_SIGNATURE},
        {"one byte of the body changed", listBody("版本=6\r\n") + line + "\r\n",
         ListCheck::BAD_SIGNATURE},
        {"a signature that is no base64", body + ansi("签名=!!!\r\n"), ListCheck::BAD_SIGNATURE},
        {"an empty text", "", ListCheck::NO_SIGNATURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pre-set so that only an accepted list is seen to overwrite it.
        std::string signedPart = "untouched";
        EXPECT_EQ(verifyList(c.text, {key.publicKey}, &signedPart), c.expected);
        // On acceptance, the signed part is exactly the body, without the signature line.
        EXPECT_EQ(signedPart, c.expected == ListCheck::ACCEPTED ? body : "untouched");
    }
}

TEST(SignedList, VersionAndExpiryOfAFetchedList) {
    const KeyPair key;
    // A fixed now keeps the expiry cases stable; an expiry equal to now is still accepted, one
    // second earlier is expired.
    const std::uint64_t now = 1800000000;
    struct Case {
        const char* name;
        const char* lines;
        std::uint64_t highest;
        ListCheck expected;
    };
    // A version equal to the highest seen is accepted. 2^64-1 is the largest valid version, and
    // one more is malformed. When a list is both older and expired, OLDER_VERSION is the result
    // reported.
    const Case cases[] = {
        {"newer", "版本=7\r\n", 6, ListCheck::ACCEPTED},
        {"the same again", "版本=7\r\n", 7, ListCheck::ACCEPTED},
        {"older", "版本=7\r\n", 8, ListCheck::OLDER_VERSION},
        {"largest version", "版本=18446744073709551615\r\n", 8, ListCheck::ACCEPTED},
        {"version past 64 bits", "版本=18446744073709551616\r\n", 0, ListCheck::MALFORMED},
        {"no version", "大小=1\r\n", 0, ListCheck::MALFORMED},
        {"version not a number", "版本=7a\r\n", 0, ListCheck::MALFORMED},
        {"negative version", "版本=-7\r\n", 0, ListCheck::MALFORMED},
        {"not yet expired", "版本=7\r\n有效期至=1800000000\r\n", 0, ListCheck::ACCEPTED},
        {"expired", "版本=7\r\n有效期至=1799999999\r\n", 0, ListCheck::EXPIRED},
        {"expiry not a number", "版本=7\r\n有效期至=soon\r\n", 0, ListCheck::MALFORMED},
        {"older and expired", "版本=7\r\n有效期至=1\r\n", 9, ListCheck::OLDER_VERSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = listBody(c.lines);
        const std::string text = body + signatureLine(body, key) + "\r\n";
        std::string signedPart;
        std::uint64_t version = 0;
        EXPECT_EQ(checkFetchedList(text, {key.publicKey}, c.highest, now, &signedPart, &version),
                  c.expected);
        if (c.expected == ListCheck::ACCEPTED) {
            EXPECT_EQ(signedPart, body);
        }
    }
}

TEST(SignedList, PublicKeysAreReadFromACommaSeparatedValue) {
    const KeyPair first;
    const KeyPair second;
    const std::string a = toBase64(first.publicKey.data(), first.publicKey.size());
    const std::string b = toBase64(second.publicKey.data(), second.publicKey.size());
    struct Case {
        std::string value;
        std::vector<PublicKey> expected;
    };
    // Blanks around each key are ignored, and pieces that are empty or do not decode to a key are
    // skipped. a followed by "AA" decodes to the wrong length, so no key comes out.
    const Case cases[] = {
        {a, {first.publicKey}},
        {a + "," + b, {first.publicKey, second.publicKey}},
        {" " + a + " ,\t" + b + " ", {first.publicKey, second.publicKey}},
        {a + ",,not a key," + b.substr(0, 20), {first.publicKey}},
        {"not a key", {}},
        {a + "AA", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parsePublicKeys(c.value), c.expected);
    }

    // A list signed by either key of a rotation verifies.
    const std::string body = listBody("版本=1\r\n");
    std::string signedPart;
    for (const KeyPair* signer : {&first, &second}) {
        // Either key alone verifies a list; here the signature line has no line end at all.
        EXPECT_EQ(verifyList(body + signatureLine(body, *signer), parsePublicKeys(a + "," + b),
                             &signedPart),
                  ListCheck::ACCEPTED);
    }
}

// The signed bytes are read in memory exactly as the profile functions read
// the same text from a file.
TEST(SignedList, TheSignedBytesReadAsTheFileWould) {
    // This text mixes a comment, a foreign section, a section name and key padded with blanks,
    // quoted values, a repeated key, a commented-out key, a line without '=', and a second 设置
    // section. Both readers must agree on each of these.
    const std::string text = ansi(
        "; a comment\r\n"
        "[other]\r\n"
        "远程地址=http://wrong/\r\n"
        "[ 设置 ]\r\n"
        "  远程地址 =  http://cdn/base/  \r\n"
        "大小=\"  12 \"\r\n"
        "数量=2\r\n"
        "_0=1|a.txt\r\n"
        "_0=2|shadowed.txt\r\n"
        "_1='3|b c.txt'\r\n"
        "no equals sign\r\n"
        ";_2=4|commented.txt\r\n"
        "提示信息=你好\r\n"
        "[设置]\r\n"
        "数量=99\r\n");
    fixtures::TempDir dir;
    dir.write("update.files", text);
    // The file is read through its path, and the same bytes are parsed in memory below.
    const FileListSection fromFile(dir.file("update.files"));
    const FileListSection fromText = FileListSection::fromText(text);
    for (const char* key :
         {"远程地址", "大小", "数量", "_0", "_1", "_2", ";_2", "提示信息", "none"}) {
        SCOPED_TRACE(key);
        // "<missing>" shows whether a key is absent, and 1024 is the buffer size both readers use.
        EXPECT_EQ(fromText.value(ansi(key), "<missing>", 1024),
                  fromFile.value(ansi(key), "<missing>", 1024));
    }
    EXPECT_EQ(fromText.value(ansi("远程地址"), "", 1024), "http://cdn/base/");
    // Surrounding single quotes are removed from the value, and the blank inside it is kept.
    EXPECT_EQ(fromText.value(ansi("_1"), "", 1024), "3|b c.txt");
}

}  // namespace
