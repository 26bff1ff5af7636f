/*
 * Checks the layer's kernel calls: a last error kept per thread, a tick count whose source a test
 * can replace, local time, the module file name in ANSI Windows form, and GetFullPathNameA
 * resolving CP936 names. FullPathTest changes the process's current directory in SetUp and
 * restores it in TearDown, so its cases resolve against a known directory named 启动 inside a temp
 * directory.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "fixtures/TempDir.h"
#include "platform/kernel.h"
#include "platform/shell.h"
#include "platform/testing.h"
#include "support/Cp936.h"

namespace {

namespace fs = std::filesystem;
using cp936test::ansi;
using cp936test::windowsPath;

TEST(KernelTest, LastErrorIsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at 1, so reading 0 proves the new thread saw ERROR_SUCCESS and not the main thread's
    // code.
    DWORD seenByOther = 1;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_LOCK_VIOLATION);
    });
    other.join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// A value 16 below the 32-bit wrap, far from any real reading, so the test knows which source
// answered.
DWORD fakeTicks() { return 0xFFFFFFF0u; }

TEST(KernelTest, TickCountFollowsTheMonotonicClockOrTheTestSource) {
    setTickCountSource(fakeTicks);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    // A null source restores the real clock.
    setTickCountSource(nullptr);

    // The real source is CLOCK_MONOTONIC in milliseconds, truncated to 32
    // bits: steady_clock reads the same clock.
    const auto steady = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    const DWORD ticks = GetTickCount();
    // Ticks are read after the steady clock; unsigned subtraction keeps the difference small even
    // across a 32-bit wrap.
    EXPECT_LT(ticks - static_cast<DWORD>(steady.count()), 1000u);
}

TEST(KernelTest, LocalTimeMatchesTheCalendar) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        SYSTEMTIME now{};
        GetLocalTime(&now);
        // If the second changed during the call, `before` may not match its result, so the read is
        // retried, up to 5 times.
        if (std::time(nullptr) != before) continue;  // a second boundary passed: read again
        std::tm local{};
        localtime_r(&before, &local);
        EXPECT_EQ(now.wYear, local.tm_year + 1900);
        EXPECT_EQ(now.wMonth, local.tm_mon + 1);
        EXPECT_EQ(now.wDay, local.tm_mday);
        EXPECT_EQ(now.wDayOfWeek, local.tm_wday);
        EXPECT_EQ(now.wHour, local.tm_hour);
        EXPECT_EQ(now.wMinute, local.tm_min);
        EXPECT_EQ(now.wSecond, local.tm_sec);
        EXPECT_LT(now.wMilliseconds, 1000);
        return;
    }
    FAIL() << "no reading within one second";
}

TEST(KernelTest, ModuleFileNameIsTheTestExecutableInAnsiForm) {
    char name[4096];
    const DWORD length = GetModuleFileNameA(GetModuleHandleA(nullptr), name, sizeof name);
    ASSERT_GT(length, 0u);
    ASSERT_EQ(std::strlen(name), length);
    const std::string text(name);
    // The POSIX path in Windows form: starts with a backslash and has no drive letter and no
    // forward slashes.
    EXPECT_EQ(text.front(), '\\');
    EXPECT_EQ(text.find('/'), std::string::npos);
    EXPECT_TRUE(text.ends_with("\\platform_tests")) << text;
    EXPECT_TRUE(PathFileExistsA(name));

    char small[8];
    std::fill(std::begin(small), std::end(small), '#');
    SetLastError(0);
    // With room for 5 characters it copies 4 plus a terminator, returns the buffer size 5 and sets
    // ERROR_INSUFFICIENT_BUFFER; index 5 stays untouched.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, 5), 5u);
    EXPECT_EQ(std::string(small), text.substr(0, 4));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[5], '#');
}

class FullPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = fs::current_path();
        fs::create_directory(dir.file("启动"));
        fs::current_path(dir.file("启动"));
    }
    // Runs before the TempDir member is destroyed, so the process leaves the directory before it
    // is removed.
    void TearDown() override { fs::current_path(saved); }

    fixtures::TempDir dir;
    fs::path saved;
};

struct FullPathCase {
    const char* input;     // UTF-8; handed over as CP936
    bool relativeToCwd;    // expected is below the current directory
    const char* expected;  // UTF-8, Windows separators
    const char* filePart;  // null: no file part
};

// Worked case: "data\..\..\启动\.\乗\b.dat" goes up into data and back, up again to the temp dir,
// down into 启动 again and skips '.', giving cwd\乗\b.dat. A trailing separator or the bare root
// gives no file part; ".." never climbs above the root.
const FullPathCase FULL_PATH_CASES[] = {
    {"a.txt", true, "\\a.txt", "a.txt"},
    {"data\\..\\..\\启动\\.\\乗\\b.dat", true, "\\乗\\b.dat", "b.dat"},
    {"data/sub\\", true, "\\data\\sub\\", nullptr},
    {".", true, "", "启动"},
    {"\\x\\.\\y\\..\\z", false, "\\x\\z", "z"},
    {"C:\\x\\y", false, "\\x\\y", "y"},
    {"/x//y", false, "\\x\\y", "y"},
    {"\\..\\..", false, "\\", nullptr},
};

TEST_F(FullPathTest, ResolvesAgainstTheCurrentDirectory) {
    const std::string cwd = windowsPath(dir.file("启动"));
    for (const FullPathCase& c : FULL_PATH_CASES) {
        SCOPED_TRACE(c.input);
        // The "." case expects an empty suffix, so the result is the current directory itself and
        // its last component is the file part.
        const std::string expected = (c.relativeToCwd ? cwd : "") + ansi(c.expected);
        char buffer[1024];
        // Set to the buffer first, so a null afterwards proves the call wrote it.
        char* filePart = buffer;
        const DWORD length =
            GetFullPathNameA(ansi(c.input).c_str(), sizeof buffer, buffer, &filePart);
        EXPECT_EQ(std::string(buffer), expected);
        // On success the length excludes the terminator.
        EXPECT_EQ(length, expected.size());
        if (c.filePart == nullptr)
            EXPECT_EQ(filePart, nullptr);
        else
            EXPECT_EQ(std::string(filePart != nullptr ? filePart : "<null>"), ansi(c.filePart));
    }
}

TEST_F(FullPathTest, LongPathsAndSmallBuffers) {
    // No 260-character cap.
    const std::string longName = "\\" + std::string(300, 'd') + "\\f";
    std::string buffer(400, '\0');
    // 303 = 1 + 300 + 2; a path longer than 260 characters resolves in full.
    EXPECT_EQ(GetFullPathNameA(longName.c_str(), 400, buffer.data(), nullptr), 303u);
    EXPECT_EQ(buffer.c_str(), longName);

    char small[4];
    // "\abcdef" is 7 characters, so with a 4-byte buffer the call returns 8, the size needed
    // including the terminator.
    EXPECT_EQ(GetFullPathNameA("\\abcdef", sizeof small, small, nullptr), 8u);  // with terminator
}

}  // namespace
