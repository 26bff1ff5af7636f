#include <gtest/gtest.h>

#include "fixtures/TempDir.h"
#include "support/Cp936.h"
#include "update/InstallState.h"

namespace {

using cp936test::windowsPath;

// Regression: the writer once stored a 4-byte binary integer that the text
// reader parsed as 0, so every start looked like a first installation.
TEST(InstallState, WrittenStateReadsBack) {
    fixtures::TempDir dir;
    dir.write("data\\install.ins", "something much longer than one digit");
    const std::string path = windowsPath(dir.file("data\\install.ins"));
    for (int state : {INSTALL_COMPLETE, INSTALL_INCOMPLETE, INSTALL_NONE, INSTALL_COMPLETE}) {
        writeInstallState(path, state);
        EXPECT_EQ(readInstallState(path), state);
        EXPECT_EQ(dir.read("data\\install.ins"), std::to_string(state));
    }
}

TEST(InstallState, HandWrittenFiles) {
    fixtures::TempDir dir;
    const std::string path = windowsPath(dir.file("data\\install.ins"));
    struct Case {
        std::string bytes;
        int state;
    } cases[] = {
        {"2", 2},
        {"1", 1},
        {"  1\r\n", 1},
        {"\t\r\n2 trailing words", 2},
        {"2x", 2},
        {"258", 2},  // only the low 8 bits count
        {"4294967298", 2},
        {"255", 255},
        {"x", 0},
        {"x2", 0},
        {"", 0},
        {"   ", 0},
        // The binary form some older installations hold: not text, reads as
        // a first installation once and is then rewritten as text.
        {std::string("\x02\x00\x00\x00", 4), 0},
    };
    for (const Case& c : cases) {
        dir.write("data\\install.ins", c.bytes);
        EXPECT_EQ(readInstallState(path), c.state) << '"' << c.bytes << '"';
    }
}

// Regression: without a data folder the state was never recorded, so every
// start reported a first installation again.
TEST(InstallState, MissingDataFolderIsMade) {
    fixtures::TempDir dir;
    const std::string path = windowsPath(dir.file("data\\install.ins"));
    EXPECT_EQ(readInstallState(path), INSTALL_NONE);
    writeInstallState(path, INSTALL_COMPLETE);
    EXPECT_EQ(dir.read("data\\install.ins"), "2");
    EXPECT_EQ(readInstallState(path), INSTALL_COMPLETE);
}

TEST(InstallState, UnwritableIsIgnored) {
    fixtures::TempDir dir;
    dir.write("data", "a file where the folder should be");
    const std::string path = windowsPath(dir.file("data\\install.ins"));
    writeInstallState(path, INSTALL_COMPLETE);
    EXPECT_EQ(readInstallState(path), INSTALL_NONE);
}

}  // namespace
