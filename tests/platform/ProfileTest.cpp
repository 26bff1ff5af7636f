/*
 * Checks the profile readers for strings, integers and whole sections against one CP936 file that
 * the fixture writes into a folder with a Chinese name. The cases are tables written in UTF-8
 * whose names, defaults and expected values go through ansi to CP936 before each call and
 * comparison, so the reader sees and returns CP936 bytes throughout. They cover trimming, quotes,
 * the case of names, trail bytes that look like ASCII, sections before and after others, buffers
 * too small, and how numbers are read from text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/TempDir.h"
#include "platform/kernel.h"
#include "support/Cp936.h"

namespace {

using cp936test::ansi;
using cp936test::windowsPath;

// Written as CP936 bytes, CRLF and LF lines mixed, in a folder with a
// Chinese name, as the launcher finds it next to itself.
const char* const PROFILE_TEXT =
    ";数量=99\r\n"
    "数量=98\r\n"  // before any section
    "[设置]\r\n"
    "数量 = 3\r\n"
    "服务器_0=http://a.example/update.asp\r\n"
    "  服务器_1  =  \"  http://b.example/ \"   \r\n"
    "服务器_2=\r\n"
    "Quoted='single'\n"
    "Mismatched=\"abc'\n"
    "Lone=\"\n"
    "Name=First\n"
    "NAME=Second\n"
    "NoEquals line\n"
    ";Hidden=1\n"
    "怉=upper\n"  // 0x90 0x41: the trail byte reads as 'A'
    "恆=lower\n"  // 0x90 0x61: the trail byte reads as 'a'
    "\n"
    "[乚x]\n"  // 0x81 0x5D: the trail byte reads as ']'
    "k=v\n"
    "[Dup]\n"
    "a=first\n"
    "[dup]\n"
    "a=second\n"
    "[整数]\n"
    "plus=+42\n"
    "minus=-1\n"
    "junk=12abc\n"
    "text=abc\n"
    "sign=-\n"
    "overflow=4294967297\n"
    "quoted='9'\n"
    "empty=\n";

class ProfileTest : public ::testing::Test {
protected:
    // Rewritten before every test; ValueInCp936ComesBackAsCp936 adds a second file next to it.
    void SetUp() override { dir.write("启动/update.hosts", ansi(PROFILE_TEXT)); }

    std::string path() const { return windowsPath(dir.file("启动/update.hosts")); }

    fixtures::TempDir dir;
};

struct StringCase {
    const char* what;
    const char* section;  // UTF-8; converted to CP936 for the call
    const char* key;
    const char* defaultValue;  // null stays null
    // Size handed to the reader; the test's buffer has 80 bytes, so every size in the table leaves
    // room for the guard byte at index size.
    DWORD size;
    const char* expected;  // UTF-8
};

const StringCase STRING_CASES[] = {
    {"plain value, names in CP936", "设置", "数量", "d", 64, "3"},
    {"quotes removed, blanks inside kept", "设置", "服务器_1", "d", 64, "  http://b.example/ "},
    {"present but empty beats the default", "设置", "服务器_2", "d", 64, ""},
    {"missing key gives the default", "设置", "服务器_9", "default", 64, "default"},
    {"null default gives the empty string", "设置", "服务器_9", nullptr, 64, ""},
    {"missing section gives the default", "更新", "数量", "default", 64, "default"},
    {"key name case ignored", "设置", "QUOTED", "d", 64, "single"},
    {"first of two keys differing in case", "设置", "name", "d", 64, "First"},
    {"mismatched quotes stay", "设置", "Mismatched", "d", 64, "\"abc'"},
    {"a lone quote stays", "设置", "Lone", "d", 64, "\""},
    {"a line without '=' is no key", "设置", "NoEquals line", "d", 64, "d"},
    {"a ';' line is a comment", "设置", ";Hidden", "d", 64, "d"},
    {"keys before any section are not found", "", "数量", "d", 64, "d"},
    {"trail byte never case-folded", "设置", "恆", "d", 64, "lower"},
    {"trail byte never ends a section name", "乚x", "k", "d", 64, "v"},
    {"section name case ignored, first section wins", "DUP", "a", "d", 64, "first"},
    {"value cut at size - 1", "设置", "服务器_0", "d", 9, "http://a"},
    {"default cut at size - 1", "设置", "missing", "default", 4, "def"},
    {"size 1 leaves only the terminator", "设置", "数量", "d", 1, ""},
};

TEST_F(ProfileTest, StringsFollowWindowsRules) {
    for (const StringCase& c : STRING_CASES) {
        SCOPED_TRACE(c.what);
        const std::string section = ansi(c.section);
        const std::string key = ansi(c.key);
        // A null default is passed on as null, not as an empty string, so that case checks the
        // reader's own handling of null.
        const std::string defaultValue = c.defaultValue != nullptr ? ansi(c.defaultValue) : "";
        char buffer[80];
        // Filling with '#' lets the last check see whether the byte at index size, just past the
        // allowed buffer, was touched.
        std::fill(std::begin(buffer), std::end(buffer), '#');
        const DWORD copied =
            GetPrivateProfileStringA(section.c_str(), key.c_str(),
                                     c.defaultValue != nullptr ? defaultValue.c_str() : nullptr,
                                     buffer, c.size, path().c_str());
        const std::string expected = ansi(c.expected);
        EXPECT_EQ(std::string(buffer), expected);
        // The returned count leaves out the terminator.
        EXPECT_EQ(copied, expected.size());
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
    }
}

TEST_F(ProfileTest, ValueInCp936ComesBackAsCp936) {
    dir.write("启动/update.files", ansi("[设置]\n提示信息=友情提示：某些杀毒软件可能会误报\n"));
    char buffer[1024];
    const DWORD copied =
        GetPrivateProfileStringA(ansi("设置").c_str(), ansi("提示信息").c_str(), "", buffer,
                                 sizeof buffer, windowsPath(dir.file("启动/update.files")).c_str());
    EXPECT_EQ(std::string(buffer), ansi("友情提示：某些杀毒软件可能会误报"));
    EXPECT_EQ(copied, ansi("友情提示：某些杀毒软件可能会误报").size());
}

TEST_F(ProfileTest, MissingFileGivesTheDefault) {
    const std::string missing = windowsPath(dir.file("启动/none.ini"));
    char buffer[16];
    // 4 is the length of "dflt" without its terminator.
    EXPECT_EQ(GetPrivateProfileStringA("a", "b", "dflt", buffer, sizeof buffer, missing.c_str()),
              4u);
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_EQ(GetPrivateProfileIntA("a", "b", 7, missing.c_str()), 7u);
}

struct IntCase {
    const char* key;
    INT defaultValue;
    UINT expected;
};

// Reading stops at the first non-digit: "12abc" gives 12, "abc" or a lone "-" gives 0; "-1" comes
// back as 0xFFFFFFFF, "'9'" reads as 9 once its quotes are gone, and an empty value, like a
// missing key, gives the default.
const IntCase INT_CASES[] = {
    {"plus", 5, 42},     {"minus", 5, 0xFFFFFFFFu},
    {"junk", 5, 12},     {"text", 5, 0},
    {"sign", 5, 0},      {"overflow", 5, 1},  // 2^32 + 1 wraps
    {"quoted", 5, 9},    {"empty", 77, 77},
    {"missing", 77, 77}, {"missing", -5, static_cast<UINT>(-5)},
};

TEST_F(ProfileTest, IntegersFollowWindowsRules) {
    for (const IntCase& c : INT_CASES) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(
            GetPrivateProfileIntA(ansi("整数").c_str(), c.key, c.defaultValue, path().c_str()),
            c.expected);
    }
    // The file's line is "数量 = 3", so the blanks around '=' do not keep it from reading as 3.
    EXPECT_EQ(GetPrivateProfileIntA(ansi("设置").c_str(), ansi("数量").c_str(), 1, path().c_str()),
              3u);
}

}  // namespace

namespace {

// The entries of a section as one list: names and values trimmed, quotes
// kept, comments and lines without '=' left out; a list too long for the
// buffer is cut at an entry and reported as size - 2.
TEST_F(ProfileTest, SectionsComeBackWhole) {
    // Fills the buffer with 0x7f, calls the reader, then walks the NUL-separated entries until the
    // returned length or an empty entry.
    const auto entries = [&](const char* section, DWORD size, DWORD* length) {
        std::string buffer(size, '\x7f');
        *length =
            GetPrivateProfileSectionA(ansi(section).c_str(), buffer.data(), size, path().c_str());
        std::vector<std::string> list;
        for (std::size_t i = 0; i < *length && buffer[i] != '\0';) {
            list.emplace_back(buffer.data() + i);
            i += list.back().size() + 1;
        }
        return list;
    };
    DWORD length = 0;
    // [Dup] comes before [dup] and wins; length 8 is "a=first" plus its terminator.
    EXPECT_EQ(entries("DUP", 100, &length), (std::vector<std::string>{"a=first"}));
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(entries("整数", 200, &length).size(), 8u);
    const auto settings = entries("设置", 1000, &length);
    // Eleven of the section's lines hold '=': the ';' comment and the line without '=' are
    // dropped, while Name and NAME both stay.
    ASSERT_EQ(settings.size(), 11u);
    EXPECT_EQ(settings[0], ansi("数量=3"));
    EXPECT_EQ(settings[1], ansi("服务器_0=http://a.example/update.asp"));
    EXPECT_EQ(settings[2], ansi("服务器_1=\"  http://b.example/ \""));
    EXPECT_EQ(settings[3], ansi("服务器_2="));
    EXPECT_TRUE(entries("更新", 100, &length).empty());
    EXPECT_EQ(length, 0u);
    // With size 20 the first entry "数量=3" takes 6 bytes in CP936 plus its terminator, the next one
    // does not fit, and the length reported is 20 - 2 = 18.
    const auto cut = entries("设置", 20, &length);
    EXPECT_EQ(length, 18u);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], ansi("数量=3"));
}

}  // namespace
