/*
 * Tests the update log. formatLogLine is checked against fixed times for its exact stamp.
 * appendLogLine cannot be given a time, so its output is checked by matching each stamp's shape
 * with isStampAt and then the formatted CP936 message and CR LF after it, walking an offset
 * through the file. Further cases pin the 1023-character cut of a message, clearLog emptying or
 * creating a file, and appending into a directory that was removed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "fixtures/TempDir.h"
#include "support/Cp936.h"
#include "update/Texts.h"
#include "update/UpdateLog.h"

namespace {

using cp936test::ansi;
using cp936test::windowsPath;

TEST(UpdateLog, LineForAFixedLocalTime) {
    // The third SYSTEMTIME field is the day of the week, which the line leaves out. So {2013, 7,
    // 5, 12, 9, 5, 3, 42} gives 2013/07/12 09:05:03(042), and year 999 is zero-padded to 0999.
    struct Case {
        SYSTEMTIME time;
        std::string line;
    } cases[] = {
        {{2013, 7, 5, 12, 9, 5, 3, 42}, "[2013/07/12 09:05:03(042)] msg\r\n"},
        {{2024, 12, 2, 31, 23, 59, 59, 999}, "[2024/12/31 23:59:59(999)] msg\r\n"},
        {{999, 1, 0, 1, 0, 0, 0, 0}, "[0999/01/01 00:00:00(000)] msg\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatLogLine(c.time, "msg"), c.line);
}

// The shape of a time stamp: 'd' stands for any decimal digit.
const std::string STAMP = "[dddd/dd/dd dd:dd:dd(ddd)] ";

// Returns false when fewer than STAMP.size() characters remain from `at`. Otherwise each 'd'
// position must hold a digit and every other position must match STAMP exactly, its closing space
// included.
bool isStampAt(const std::string& text, std::size_t at) {
    if (text.size() < at + STAMP.size()) return false;
    for (std::size_t i = 0; i < STAMP.size(); ++i) {
        char c = text[at + i];
        if (STAMP[i] == 'd' ? (c < '0' || c > '9') : c != STAMP[i]) return false;
    }
    return true;
}

// The launcher's one log message, appended twice: two complete CR LF lines,
// each with a local time stamp and the formatted CP936 message.
TEST(UpdateLog, AppendsTimeStampedLines) {
    fixtures::TempDir dir;
    // Starts from an empty file, so the content holds only the two appended lines.
    dir.write("data\\update.log", "");
    const std::string log = windowsPath(dir.file("data\\update.log"));
    // 5, 28 and the two strings fill the format's %d, %d, %s and %s in order.
    appendLogLine(log, texts::downloadFailedLogFormat().c_str(), 5, 28, "http://h/a.txt",
                  "C:\\hall\\a.txt");
    appendLogLine(log, texts::downloadFailedLogFormat().c_str(), 4, 0, "http://h/b.txt",
                  "C:\\hall\\b.txt");

    const std::string content = dir.read("data\\update.log");
    const std::vector<std::string> messages = {
        ansi(u"下载文件失败[5][28] http://h/a.txt -> C:\\hall\\a.txt"),
        ansi(u"下载文件失败[4][0] http://h/b.txt -> C:\\hall\\b.txt")};
    // ASSERT stops at the first mismatch, so no later check reads from a misplaced offset. Each
    // line advances `at` by the stamp, the message and 2 for CR LF.
    std::size_t at = 0;
    for (const std::string& message : messages) {
        ASSERT_TRUE(isStampAt(content, at)) << content;
        at += STAMP.size();
        ASSERT_EQ(content.substr(at, message.size() + 2), message + "\r\n");
        at += message.size() + 2;
    }
    // Nothing may follow the second line.
    EXPECT_EQ(at, content.size());
}

TEST(UpdateLog, MessageIsCutAt1023Characters) {
    fixtures::TempDir dir;
    const std::string log = windowsPath(dir.file("update.log"));
    // The 2000 characters reach the log only through %s, so the cut applies to the formatted
    // message.
    appendLogLine(log, "%s", std::string(2000, 'm').c_str());
    const std::string content = dir.read("update.log");
    ASSERT_TRUE(isStampAt(content, 0)) << content;
    // Exactly 1023 characters survive, and CR LF is still appended after the cut.
    EXPECT_EQ(content.substr(STAMP.size()), std::string(1023, 'm') + "\r\n");
}

TEST(UpdateLog, ClearEmptiesOrCreates) {
    fixtures::TempDir dir;
    dir.write("data\\update.log", "[2013/07/12 09:05:03(042)] old line\r\n");
    // An existing file is truncated in place, not deleted.
    clearLog(windowsPath(dir.file("data\\update.log")));
    EXPECT_TRUE(dir.exists("data\\update.log"));
    EXPECT_EQ(dir.read("data\\update.log"), "");

    clearLog(windowsPath(dir.file("fresh.log")));
    EXPECT_TRUE(dir.exists("fresh.log"));
    EXPECT_EQ(dir.read("fresh.log"), "");
}

TEST(UpdateLog, MissingDirectoryIsMade) {
    fixtures::TempDir dir;
    const std::string log = windowsPath(dir.file("data\\update.log"));
    clearLog(log);
    EXPECT_EQ(dir.read("data\\update.log"), "");
    // Removing the directory clearLog made forces appendLogLine to create it again before writing.
    std::filesystem::remove_all(dir.file("data"));
    appendLogLine(log, "%d", 7);
    // The stamp's closing bracket and space, then the formatted 7 and CR LF.
    EXPECT_NE(dir.read("data\\update.log").find("] 7\r\n"), std::string::npos);
}

}  // namespace
