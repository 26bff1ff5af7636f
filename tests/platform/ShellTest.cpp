#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "platform/win32.h"
#include "support/Cp936.h"

namespace {

namespace fs = std::filesystem;
using cp936test::ansi;
using cp936test::windowsPath;

// Records where it ran and what it got, then renames the record into place
// so that the test never reads half a file.
const char* const RECORDING_SCRIPT =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "{ pwd -P; echo \"$$\"; printf '%s\\n' \"$0\" \"$@\"; } > \"$dir/args.tmp\"\n"
    "mv \"$dir/args.tmp\" \"$dir/args.txt\"\n";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryA(windowsPath(dir.file("启动")).c_str(), nullptr));
        dir.write("启动/run.sh", RECORDING_SCRIPT);
        fs::permissions(dir.file("启动/run.sh"), fs::perms::owner_all);
    }

    // Runs the script and returns its record: cwd, pid, argv[0], arguments.
    std::vector<std::string> run(const char* parameters, const char* directory) {
        const HINSTANCE started =
            ShellExecuteA(nullptr, "open", windowsPath(dir.file("启动/run.sh")).c_str(), parameters,
                          directory, SW_SHOWNORMAL);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(started), 42u);
        EXPECT_TRUE(fixtures::waitUntil([&] { return dir.exists("启动/args.txt"); }))
            << "the script did not run";
        return lines(dir.read("启动/args.txt"));
    }

    fixtures::TempDir dir;
};

TEST_F(ShellTest, StartsTheFileWithItsArguments) {
    const std::string parameters = ansi("first \"second  arg\"  第三 C:\\x\\y \"\"");
    const std::vector<std::string> record = run(parameters.c_str(), nullptr);
    const std::vector<std::string> expected = {
        fs::canonical(fs::current_path()).string(),  // working directory inherited
        record.size() > 1 ? record[1] : "<pid>",
        dir.file("启动/run.sh"),  // argv[0] is the mapped file
        "first",
        "second  arg",
        "第三",      // CP936 in, UTF-8 for the OS
        "C:\\x\\y",  // arguments are not paths: backslashes stay
        "",
    };
    EXPECT_EQ(record, expected);

    // The launcher does not wait for what it starts, yet nothing is left
    // behind as a zombie once the program has ended.
    ASSERT_GE(record.size(), 2u);
    const std::string proc = "/proc/" + record[1];
    EXPECT_TRUE(fixtures::waitUntil([&] { return !fs::exists(proc); }))
        << "the ended child was never reaped";
}

TEST_F(ShellTest, RunsInTheGivenDirectory) {
    fs::create_directory(dir.file("工作"));
    const std::vector<std::string> record = run(nullptr, windowsPath(dir.file("工作")).c_str());
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record[0], fs::canonical(dir.file("工作")).string());
    EXPECT_EQ(record.size(), 3u);  // no parameters: nothing after argv[0]
}

struct FailureCase {
    const char* what;
    const char* content;  // null: no file at all
    fs::perms permissions;
    std::uintptr_t expected;
};

const FailureCase FAILURE_CASES[] = {
    {"missing file", nullptr, fs::perms::none, 2},
    {"not executable", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write, 5},
    {"executable but no program", "just text\n", fs::perms::owner_all, 31},
    {"interpreter missing", "#!/nonexistent/interpreter\n", fs::perms::owner_all, 31},
};

TEST_F(ShellTest, FailuresGiveSmallValues) {
    for (const FailureCase& c : FAILURE_CASES) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("启动/") + c.what;
        if (c.content != nullptr) {
            dir.write(name, c.content);
            fs::permissions(dir.file(name), c.permissions);
        }
        const HINSTANCE result = ShellExecuteA(nullptr, "open", windowsPath(dir.file(name)).c_str(),
                                               nullptr, nullptr, SW_SHOWNORMAL);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(result), c.expected);
    }
}

TEST_F(ShellTest, MissingWorkingDirectoryIsAPathError) {
    const HINSTANCE result =
        ShellExecuteA(nullptr, "open", windowsPath(dir.file("启动/run.sh")).c_str(), nullptr,
                      windowsPath(dir.file("none")).c_str(), SW_SHOWNORMAL);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(result), 3u);
    EXPECT_FALSE(dir.exists("启动/args.txt"));
}

}  // namespace
