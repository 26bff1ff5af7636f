#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "fixtures/TempDir.h"
#include "platform/win32.h"
#include "support/Cp936.h"
#include "update/ExePath.h"

namespace {

namespace fs = std::filesystem;

TEST(ExePath, DirectoryOfModuleFileName) {
    struct Case {
        std::string module;
        std::string directory;
    } cases[] = {
        {"C:\\Games\\Hall\\launcher.exe", "C:\\Games\\Hall\\"},
        {"C:/Games/Hall/launcher.exe", "C:\\Games\\Hall\\"},
        // An executable in a drive's root keeps the root.
        {"D:\\launcher.exe", "D:\\"},
        {"\\work\\build\\launcher.exe", "\\work\\build\\"},
        {"ab\\launcher.exe", "ab\\"},
        // No separator at index 2 or above: the name stays whole.
        {"launcher.exe", "launcher.exe"},
        {"\\launcher.exe", "\\launcher.exe"},
    };
    for (const Case& c : cases) EXPECT_EQ(exeDirectoryOf(c.module), c.directory) << c.module;
}

TEST(ExePath, NamesResolveAgainstTheDirectory) {
    const std::string dir = "C:\\Games\\Hall\\";
    struct Case {
        std::string name;
        std::string path;
    } cases[] = {
        {"update.hosts", dir + "update.hosts"},
        {"data\\install.ins", dir + "data\\install.ins"},
        // One leading separator of either kind is dropped, inner ones kept.
        {"\\data\\a", dir + "data\\a"},
        {"/data\\a", dir + "data\\a"},
        {"data/sub\\a", dir + "data/sub\\a"},
        {"\\\\a", dir + "\\a"},
        // A drive-letter name passes unchanged.
        {"D:\\other\\x.dll", "D:\\other\\x.dll"},
        {"d:x", "d:x"},
    };
    for (const Case& c : cases) EXPECT_EQ(exeRelativePathIn(dir, c.name), c.path) << c.name;
    EXPECT_EQ(exeRelativePathIn(exeDirectoryOf("D:\\launcher.exe"), "update.hosts"),
              "D:\\update.hosts");
}

std::string moduleFileName() {
    std::vector<char> buffer(4096);
    DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::string(buffer.data(), length);
}

// The directory is that of the running test binary, and it stays the same
// when the current directory changes after the first call.
TEST(ExePath, UsesTheRunningExecutableOnceForTheProcess) {
    const std::string first = exeRelativePath("\\data\\a");
    const std::string dir = exeDirectoryOf(moduleFileName());
    EXPECT_EQ(first, dir + "data\\a");

    std::string expectedDir = fs::canonical("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(dir, cp936test::windowsPath(expectedDir));

    fixtures::TempDir elsewhere;
    const fs::path saved = fs::current_path();
    fs::current_path(elsewhere.path());
    const std::string afterChdir = exeRelativePath("/data\\a");
    fs::current_path(saved);
    EXPECT_EQ(afterChdir, first);
    EXPECT_EQ(exeRelativePath("C:\\x\\y"), "C:\\x\\y");
}

}  // namespace
