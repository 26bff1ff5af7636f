/*
 * Checks the wsprintf family: the conversions it accepts, with flags, width, precision and the h
 * and l sizes, and that an unknown conversion is copied as text without taking an argument. Output
 * stops at 1023 characters plus a terminator, in both the narrow and the UTF-16 forms. Table tests
 * format one argument and compare both the text and the returned length, which must equal the
 * text's length.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel.h"

namespace {

struct NumberCase {
    const char* format;
    int value;
    const char* expected;
};

// Worked cases: "%hd" of 65535 reads 0xFFFF as a signed 16-bit value, -1; "%lu" of -1294967296
// adds 2^32 to give 3000000000; "[%05d]" puts the sign before the zeros; a lone trailing '%' is
// kept.
const NumberCase NUMBER_CASES[] = {
    {"%d", -5, "-5"},
    {"%i", 12345, "12345"},
    {"[%5d]", 42, "[   42]"},
    {"[%-5d]", 42, "[42   ]"},
    {"[%05d]", -42, "[-0042]"},
    {"[%-05d]", 7, "[7    ]"},  // '-' wins over '0'
    {"%u", -1, "4294967295"},
    {"%x", 255, "ff"},
    {"%X", 0xABCDEF, "ABCDEF"},
    {"%08X", 0x1F, "0000001F"},
    {"%x", -1, "ffffffff"},
    {"%ld", -2147483647 - 1, "-2147483648"},
    {"%lu", -1294967296, "3000000000"},
    {"%hd", 65535, "-1"},
    {"%hu", 0x12345, "9029"},  // 0x2345
    {"%.3d", 7, "007"},
    {"%c", 'A', "A"},
    {"[%3c]", 'z', "[  z]"},
    {"%d%%", 29, "29%"},
    {"%y%d", 3, "%y3"},  // not a conversion: copied, no argument taken
    {"%5q|%d", 4, "%5q|4"},
    {"%d%", 1, "1%"},
};

TEST(FormatTest, NumbersAndCharacters) {
    for (const NumberCase& c : NUMBER_CASES) {
        SCOPED_TRACE(c.format);
        // The buffer is larger than the 1024-character cap, so no case can overrun it.
        char buffer[1100];
        const int length = wsprintfA(buffer, c.format, c.value);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(length, static_cast<int>(std::string(c.expected).size()));
    }
}

struct TextCase {
    const char* format;
    const char* text;
    const char* expected;
};

// Precision cuts the string before width pads it: "%5.1s" keeps "a", then pads it to 5; a null
// pointer prints "(null)".
const TextCase TEXT_CASES[] = {
    {"<%s>", "abc", "<abc>"},
    {"<%6s>", "abc", "<   abc>"},
    {"<%-6s>", "abc", "<abc   >"},
    {"<%.2s>", "abc", "<ab>"},
    {"<%5.1s>", "abc", "<    a>"},
    {"<%s>", "", "<>"},
    {"<%s>", nullptr, "<(null)>"},
    {"%s\\data\\update.log", "C:\\game", "C:\\game\\data\\update.log"},
};

TEST(FormatTest, NarrowStrings) {
    for (const TextCase& c : TEXT_CASES) {
        SCOPED_TRACE(c.format);
        char buffer[1100];
        EXPECT_EQ(wsprintfA(buffer, c.format, c.text),
                  static_cast<int>(std::string(c.expected).size()));
        EXPECT_STREQ(buffer, c.expected);
    }
}

// Forwards its variable arguments as a va_list, so the test reaches wvsprintfA; va_end follows the
// call that used the list.
int callThroughVaList(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = wvsprintfA(buffer, format, args);
    va_end(args);
    return length;
}

TEST(FormatTest, VaListFormMixesArguments) {
    char buffer[128];
    // 17 is the length of "count=-3 (BEEF) k": 5+1+2+1+6+1+1.
    EXPECT_EQ(callThroughVaList(buffer, "%s=%d (%X) %c", "count", -3, 0xBEEFu, 'k'), 17);
    EXPECT_STREQ(buffer, "count=-3 (BEEF) k");
}

TEST(FormatTest, OutputIsCutAt1023Characters) {
    const std::string longText(2000, 'a');
    char buffer[1100];
    // Prefilled with '#', so any byte written past the cap shows up.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    // 2000 'a's plus "5" is cut to 1023 characters; the terminator takes index 1023 and index 1024
    // stays '#'.
    EXPECT_EQ(wsprintfA(buffer, "%s%d", longText.c_str(), 5), 1023);
    EXPECT_EQ(std::string(buffer), std::string(1023, 'a'));
    EXPECT_EQ(buffer[1024], '#') << "wrote past the 1024-character limit";

    // The cut applies to literal text and padding alike.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    const std::string longFormat = std::string(1020, 'b') + "%10d";
    EXPECT_EQ(wsprintfA(buffer, longFormat.c_str(), 1), 1023);
    // 1020 'b's leave room for 3 of the 10 width characters, which are the padding spaces before
    // "1".
    EXPECT_EQ(std::string(buffer), std::string(1020, 'b') + "   ");
    EXPECT_EQ(buffer[1024], '#');
}

TEST(FormatTest, WideFormTakesUtf16) {
    WCHAR buffer[128];
    // Counts UTF-16 units: 9 Chinese characters and punctuation marks plus "29%" make 12.
    EXPECT_EQ(wsprintfW(buffer, u"更新中，请稍候……%d%%", 29), 12);
    EXPECT_EQ(std::u16string(buffer), u"更新中，请稍候……29%");

    // "%-4s" pads the two-unit 启动 with 2 spaces, "%3c" takes the code unit as an int, and "%05u"
    // gives 00042: 16 units with the brackets and bars.
    EXPECT_EQ(wsprintfW(buffer, u"[%-4s|%3c|%05u]", u"启动", static_cast<int>(u'乗'), 42u), 16);
    EXPECT_EQ(std::u16string(buffer), u"[启动  |  乗|00042]");
}

TEST(FormatTest, WideOutputIsCutAt1023Units) {
    const std::u16string longText(1500, u'字');
    WCHAR buffer[1100];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // 1500 units are cut to 1023, the same cap as the narrow form.
    EXPECT_EQ(wsprintfW(buffer, u"%s", longText.c_str()), 1023);
    EXPECT_EQ(std::u16string(buffer), std::u16string(1023, u'字'));
    EXPECT_EQ(buffer[1024], u'#');
}

}  // namespace
