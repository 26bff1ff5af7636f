// One identity of a path for every comparison, side files that never go
// through a link or past the file system's limits, and folders made from
// CP936 names as files are.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "fixtures/TempDir.h"
#include "support/Cp936.h"
#include "transfer/Paths.h"
#include "transfer/SideFiles.h"

namespace {

using cp936test::ansi;
using cp936test::windowsPath;
namespace fs = std::filesystem;

// Regression: the download table lower-cased bytes, CP936 trail bytes
// among them (網 and 緒 became one file), and kept "data\\p.bin" and
// "data\p.bin" apart. Spellings Windows takes as one file are one identity;
// any other two are two.
TEST(PathIdentity, OneFileOneIdentity) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool same;
    };
    const Case cases[] = {
        {"separators", "data\\p.bin", "data/p.bin", true},
        {"repeated separators", "data\\p.bin", "data\\\\p.bin", true},
        {"ASCII case", "Readme.TXT", "readme.txt", true},
        {"full-width case", ansi("ＡＢ.txt"), ansi("ａｂ.txt"), true},
        {"Greek case", ansi("Ω.dat"), ansi("ω.dat"), true},
        {"Cyrillic case", ansi("Я.dat"), ansi("я.dat"), true},
        {"trail bytes that are ASCII letters", ansi("網.dat"), ansi("緒.dat"), false},
        {"a trail byte 0x5C is no separator", ansi("乗x"), ansi("乗\\x"), false},
        {"different names", "a.txt", "b.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(pathIdentity(c.a).empty());
        ASSERT_FALSE(pathIdentity(c.b).empty());
        EXPECT_EQ(pathIdentity(c.a) == pathIdentity(c.b), c.same);
    }
    EXPECT_EQ(pathIdentity("Data/Hall//A.txt"), "DATA\\HALL\\A.TXT");
    EXPECT_TRUE(pathIdentity("\x81").empty()) << "no CP936 text";
}

TEST(SideFiles, SideFileNamesAreKnownInAnyCase) {
    struct Case {
        std::string path;
        bool side;
    };
    const Case cases[] = {
        {"hall\\game.dat.~~i", true}, {"GAME.DAT.~~S", true},
        {"launcher.exe.~~old", true}, {"x.~~OLD", true},
        {"game.dat", false},          {"game.~~idx", false},
        {"hall\\~~i", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SideFiles::isSideFileName(pathIdentity(c.path)), c.side) << c.path;
}

// Regression: a name that fits the file system but not with a suffix after
// it could never be installed. Its side files take a short form of their
// own beside the target; every other name keeps its suffixes.
TEST(SideFiles, ANameTooLongForASuffixGetsAShortForm) {
    fixtures::TempDir dir;
    const std::string folder = windowsPath(dir.path()) + "\\";
    std::string longName;
    for (int i = 0; i < 84; ++i) longName += ansi("规");  // 252 bytes of UTF-8
    const SideFiles normal(folder + "game.dat");
    EXPECT_EQ(normal.dataPath(), folder + "game.dat.~~i");
    EXPECT_EQ(normal.sizePath(), folder + "game.dat.~~s");
    EXPECT_EQ(normal.asidePath(), folder + "game.dat.~~old");

    const SideFiles shortened(folder + longName);
    const SideFiles other(folder + longName + "x");
    for (const std::string& path :
         {shortened.dataPath(), shortened.sizePath(), shortened.asidePath()}) {
        EXPECT_EQ(path.compare(0, folder.size(), folder), 0);
        EXPECT_LT(path.size() - folder.size(), 30u) << path;
        EXPECT_TRUE(SideFiles::isSideFileName(pathIdentity(path))) << path;
    }
    EXPECT_NE(shortened.dataPath(), other.dataPath()) << "each long name has a form of its own";

    // Usable on the file system, too.
    std::FILE* data = shortened.openData(true);
    ASSERT_NE(data, nullptr);
    std::fclose(data);
}

// A copy moved aside (T.~~old) goes when T is there, and becomes T again
// when T is missing (a launcher killed between the two moves).
TEST(SideFiles, AnAsideCopyIsRemovedOrPutBack) {
    fixtures::TempDir dir;
    dir.write("kept.txt", "new");
    dir.write("kept.txt.~~old", "old");
    dir.write("lost.txt.~~old", "the only copy");
    SideFiles::settleAsideCopy(windowsPath(dir.file("kept.txt")));
    SideFiles::settleAsideCopy(windowsPath(dir.file("lost.txt")));
    EXPECT_EQ(dir.read("kept.txt"), "new");
    EXPECT_FALSE(dir.exists("kept.txt.~~old"));
    EXPECT_EQ(dir.read("lost.txt"), "the only copy");
    EXPECT_FALSE(dir.exists("lost.txt.~~old"));
}

// Regression: a folder whose CP936 name ends in the byte 0x5C (乗) was made
// as a junk folder (the lead byte alone) beside the real one.
TEST(EnsureDirectory, FoldersWithATrailByteSeparatorAreMadeWhole) {
    fixtures::TempDir dir;
    ensureDirectory(windowsPath(dir.path()) + ansi("\\乗\\昞\\x.dat"));
    EXPECT_TRUE(fs::is_directory(dir.file("乗/昞")));
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        top.insert(entry.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"乗"}));
}

}  // namespace
