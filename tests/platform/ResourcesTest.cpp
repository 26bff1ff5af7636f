/*
 * Registers a small resource table before each test and reads it back through the resource calls.
 * Strings are stored as UTF-8 and come out in the ANSI code page, cut to the caller's buffer; the
 * other entries are found by numeric id together with a type given by name or as a predefined
 * type.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/resources.h"
#include "platform/win32.h"

namespace {

const unsigned char IMAGE[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
const char SLOGAN[] = "欢乐棋牌";  // UTF-8 in the table, CP936 out of LoadStringA
const char CLASS[] = "LAUNCHER";

// String lengths leave out the terminator; the same image bytes serve as the IMAGE entry and the
// group icon 107.
const ResourceEntry ENTRIES[] = {
    {RT_STRING, 103, SLOGAN, sizeof SLOGAN - 1},
    {RT_STRING, 109, CLASS, sizeof CLASS - 1},
    {"IMAGE", 147, IMAGE, sizeof IMAGE},
    {RT_GROUP_ICON, 107, IMAGE, sizeof IMAGE},
};

class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override { registerResources(ENTRIES, std::size(ENTRIES)); }
};

TEST_F(ResourcesTest, StringsComeOutInTheAnsiCodePageCutAtTheBuffer) {
    struct Case {
        UINT id;
        int bufferMax;
        std::string expected;
    } cases[] = {
        {109, 100, "LAUNCHER"},
        {109, 5, "LAUN"},
        {103, 100, "\xBB\xB6\xC0\xD6\xC6\xE5\xC5\xC6"},
        // A double-byte character that does not fit whole is left out.
        {103, 4, "\xBB\xB6"},
        {999, 100, ""},
    };
    // bufferMax 5 gives "LAUN", four bytes plus the terminator; the unknown id 999 gives an empty
    // string and length 0.
    for (const auto& c : cases) {
        char buffer[100];
        std::memset(buffer, 'x', sizeof buffer);
        const int length = LoadStringA(nullptr, c.id, buffer, c.bufferMax);
        EXPECT_EQ(std::string(buffer), c.expected) << c.id << "/" << c.bufferMax;
        EXPECT_EQ(length, static_cast<int>(c.expected.size()));
    }
}

TEST_F(ResourcesTest, FindResourceByNumericIdAndTypeName) {
    // The type is asked as "image" but registered as "IMAGE", so the type name is matched
    // regardless of case.
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(147), "image");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, found), sizeof IMAGE);
    const void* bytes = LockResource(LoadResource(nullptr, found));
    EXPECT_EQ(std::memcmp(bytes, IMAGE, sizeof IMAGE), 0);

    SetLastError(0);
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(148), "IMAGE"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(147), RT_STRING), nullptr);

    EXPECT_NE(LoadIconA(nullptr, MAKEINTRESOURCEA(107)), nullptr);
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(108)), nullptr);
}

}  // namespace
