// data\list.validators is read back from disk, which anyone may have
// edited: only lines that can be sent back as headers unchanged are kept,
// and a list accepted from one server leaves no validator that describes
// another list.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/TempDir.h"
#include "support/Cp936.h"
#include "update/ListValidators.h"

namespace {

using cp936test::windowsPath;

const std::string HASH_A(64, 'a');
const std::string HASH_B(64, 'b');

TEST(ListValidators, OnlyLinesThatCanBeSentBackAreRead) {
    fixtures::TempDir dir;
    const std::string path = windowsPath(dir.file("data/list.validators"));
    struct Case {
        const char* name;
        std::string line;
        bool kept;
    };
    const Case cases[] = {
        {"an ETag", "http://a/l\t\"abc\"\t\t" + HASH_A + "\n", true},
        {"a Last-Modified", "http://a/l\t\tTue, 01 Dec 2026 10:00:00 GMT\t" + HASH_A + "\n", true},
        {"no validator", "http://a/l\t\t\t" + HASH_A + "\n", false},
        {"a short hash", "http://a/l\t\"abc\"\t\t" + HASH_A.substr(1) + "\n", false},
        {"a field too few", "http://a/l\t\"abc\"\t" + HASH_A + "\n", false},
        {"a field too many", "http://a/l\t\"abc\"\t\t" + HASH_A + "\tx\n", false},
        {"a control character", "http://a/l\t\"a\rb\"\t\t" + HASH_A + "\n", false},
        {"a byte above ASCII", "http://a/l\t\"a\xb0\xa1\"\t\t" + HASH_A + "\n", false},
        {"a value too long", "http://a/l\t\"" + std::string(600, 'x') + "\"\t\t" + HASH_A + "\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("data/list.validators", "launcher list validators 1\n" + c.line);
        const ListValidators read = ListValidators::load(path);
        EXPECT_EQ(read.find("http://a/l") != nullptr, c.kept);
    }
    // Another header: nothing is read.
    dir.write("data/list.validators",
              "launcher list validators 2\nhttp://a/l\t\"abc\"\t\t" + HASH_A + "\n");
    EXPECT_TRUE(ListValidators::load(path).empty());
}

TEST(ListValidators, AnAcceptedListDropsWhatDescribesAnotherAndSurvivesASave) {
    fixtures::TempDir dir;
    const std::string path = windowsPath(dir.file("data/list.validators"));
    ListValidators validators;
    validators.accepted("http://a/l", {"\"1\"", "", HASH_A});
    validators.accepted("http://b/l", {"\"2\"", "", HASH_A});
    ASSERT_NE(validators.find("http://a/l"), nullptr);
    // b's list is another one now: a's validator no longer describes what
    // is stored.
    validators.accepted("http://b/l", {"\"3\"", "", HASH_B});
    EXPECT_EQ(validators.find("http://a/l"), nullptr);
    ASSERT_NE(validators.find("http://b/l"), nullptr);
    EXPECT_EQ(validators.find("http://b/l")->entityTag, "\"3\"");
    // A server whose answer had no validator, or one that cannot be kept,
    // keeps nothing.
    validators.accepted("http://c/l", {"", "", HASH_B});
    validators.accepted("http://d/l", {"\"x\ny\"", "", HASH_B});
    EXPECT_EQ(validators.find("http://c/l"), nullptr);
    EXPECT_EQ(validators.find("http://d/l"), nullptr);

    ASSERT_TRUE(validators.save(path));
    EXPECT_TRUE(ListValidators::load(path) == validators);
    ListValidators::drop(path);
    EXPECT_FALSE(dir.exists("data/list.validators"));
}

}  // namespace
