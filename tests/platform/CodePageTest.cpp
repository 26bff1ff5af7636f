/*
 * Tests the platform layer's MultiByteToWideChar and WideCharToMultiByte for CP_ACP, which the
 * round trips take to be CP936, and for CP_UTF8. toWide and toBytes make the usual pair of calls:
 * one with no buffer to learn the length, then one to fill a buffer of exactly that length. Each
 * case then compares a whole converted string. The round trips use fixed bytes, so the conversions
 * are not checked against their own output. The later tests cover a -1 length, short buffers,
 * unmappable characters, broken input and an unknown code page, each through the return value and
 * GetLastError.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel.h"

namespace {

// The first call, with a null buffer and size 0, returns the number of units needed. If the second
// call writes fewer, the EXPECT fails and the string keeps zero units at its end.
std::u16string toWide(UINT codePage, const std::string& bytes, DWORD flags = 0) {
    const int needed = MultiByteToWideChar(codePage, flags, bytes.data(),
                                           static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(needed), u'\0');
    const int written = MultiByteToWideChar(codePage, flags, bytes.data(),
                                            static_cast<int>(bytes.size()), wide.data(), needed);
    EXPECT_EQ(written, needed);
    return wide;
}

// The same two-call sizing as toWide. usedDefault, when given, goes to both calls.
std::string toBytes(UINT codePage, const std::u16string& wide, BOOL* usedDefault = nullptr) {
    const int needed = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, usedDefault);
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    const int written = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                            bytes.data(), needed, nullptr, usedDefault);
    EXPECT_EQ(written, needed);
    return bytes;
}

// One round-trip case: a label for SCOPED_TRACE, the CP936 bytes, and the UTF-16 text they must
// convert to and from.
struct RoundTrip {
    const char* what;
    std::string ansi;
    std::u16string wide;
};

// Fixed CP936 bytes, so these cases do not lean on the conversions they
// test. The trail bytes 0x41, 0x61, 0x5A, 0x5C and 0x5D read as 'A', 'a',
// 'Z', '\' and ']' to anything that scans bytes.
std::string everyAsciiByte() {
    // Bytes 0x01 to 0x7F, 127 in all; the zero byte is left out.
    std::string bytes;
    for (int c = 1; c < 0x80; ++c) bytes += static_cast<char>(c);
    return bytes;
}

// The UTF-16 counterpart of everyAsciiByte: one unit per byte, so both strings have 127 elements.
std::u16string everyAsciiUnit() {
    std::u16string units;
    for (int c = 1; c < 0x80; ++c) units += static_cast<char16_t>(c);
    return units;
}

// Byte and unit counts differ here. The separators case has 6 bytes ('a', a two-byte character,
// 'b', another) for 4 units, so a trail byte read on its own would change both the length and the
// text.
const RoundTrip ROUND_TRIPS[] = {
    {"ascii", "update.hosts", u"update.hosts"},
    {"every ascii unit", everyAsciiByte(), everyAsciiUnit()},
    {"section and key names", "\xC9\xE8\xD6\xC3 \xCA\xFD\xC1\xBF", u"设置 数量"},
    {"status text", "\xB8\xFC\xD0\xC2\xD6\xD0\xA3\xAC\xC7\xEB\xC9\xD4\xBA\xF2\xA1\xAD\xA1\xAD%d%%",
     u"更新中，请稍候……%d%%"},
    {"trail bytes that look like letters", "\x81\x41\x81\x61\x81\x5A", u"丄乤乑"},
    {"trail bytes that look like separators",
     "a\x81\x5C"
     "b\x81\x5D",
     u"a乗b乚"},
    {"euro sign, the one single byte above 0x7F", "\x80", u"€"},
};

TEST(CodePageTest, AnsiAndUtf16RoundTrip) {
    for (const RoundTrip& c : ROUND_TRIPS) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toWide(CP_ACP, c.ansi), c.wide);
        // Starts TRUE, so the conversion has to clear it; a call that never touched the flag fails
        // the check.
        BOOL usedDefault = TRUE;
        EXPECT_EQ(toBytes(CP_ACP, c.wide, &usedDefault), c.ansi);
        EXPECT_FALSE(usedDefault);
    }
}

TEST(CodePageTest, Utf8RoundTrip) {
    // With a UTF-8 execution character set, each CJK character and the euro sign take three bytes
    // here but one UTF-16 unit.
    const std::string utf8 = "启动 launcher 乗 €";
    EXPECT_EQ(toWide(CP_UTF8, utf8), u"启动 launcher 乗 €");
    EXPECT_EQ(toBytes(CP_UTF8, u"启动 launcher 乗 €"), utf8);
    EXPECT_EQ(toWide(CP_UTF8, everyAsciiByte()), everyAsciiUnit());
    EXPECT_EQ(toBytes(CP_UTF8, everyAsciiUnit()), everyAsciiByte());
}

TEST(CodePageTest, MinusOneLengthCountsTheTerminator) {
    const char* text = "\xC9\xE8\xD6\xC3";  // 设置
    // With -1 the input runs through its zero terminator, which is counted: 2 characters plus the
    // terminator give 3 units.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 3);
    WCHAR wide[8];
    // Filled with 'x', so the u16string constructor below only stops where the conversion wrote a
    // zero.
    std::fill(std::begin(wide), std::end(wide), u'x');
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 8), 3);
    EXPECT_EQ(std::u16string(wide), u"设置");

    char bytes[8];
    // Back the other way: 2 characters of 2 bytes each plus the terminator make 5 bytes. bytes is
    // not pre-filled, so EXPECT_STREQ relies on the written zero.
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"设置", -1, bytes, 8, nullptr, nullptr), 5);
    EXPECT_STREQ(bytes, text);
}

TEST(CodePageTest, TooSmallBufferFails) {
    WCHAR wide[1];
    // Cleared first, so the check sees the error this call set and not one left by an earlier
    // call.
    SetLastError(0);
    // Two characters need 2 units but the buffer holds 1. The call returns 0 rather than a partial
    // count.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC9\xE8\xD6\xC3", 4, wide, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    char bytes[3];
    SetLastError(0);
    // Two characters need 4 bytes; 3 is one short.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"设置", 2, bytes, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePageTest, CharacterOutsideCp936UsesTheDefaultCharacter) {
    BOOL usedDefault = FALSE;
    // With no default character given, '?' stands in for the unmappable unit as one byte, and
    // usedDefault becomes TRUE.
    EXPECT_EQ(toBytes(CP_ACP, u"a\u00C5b", &usedDefault), "a?b");  // Å is not in CP936
    EXPECT_TRUE(usedDefault);

    char bytes[8] = {};
    // A given default character replaces it instead. The length is explicit, so only 1 byte is
    // written and the zeroed buffer ends the string.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00C5", 1, bytes, 8, "*", &usedDefault), 1);
    EXPECT_STREQ(bytes, "*");
}

TEST(CodePageTest, BrokenInputIsReplacedOrRejected) {
    // A lead byte followed by a byte that cannot trail it, and a lead byte
    // cut off at the end: one replacement each, the ASCII after survives.
    EXPECT_EQ(toWide(CP_ACP, "\x81 a\xC9"), u"? a?");
    // In UTF-8 a 0xFF byte can start no sequence; it becomes U+FFFD and the letters on either side
    // stay.
    EXPECT_EQ(toWide(CP_UTF8,
                     "a\xFF"
                     "b"),
              u"a\uFFFDb");

    WCHAR wide[8];
    SetLastError(0);
    // With MB_ERR_INVALID_CHARS, the lead byte cut off at the end fails the whole call with 0
    // instead of being replaced.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\xC9", 2, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePageTest, UnknownCodePageIsInvalid) {
    WCHAR wide[4];
    SetLastError(0);
    // Code page 1252 is expected to be refused outright rather than converted.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
