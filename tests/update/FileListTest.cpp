/*
 * Tests the update helpers that compare a local file's checksum with a list entry, parse
 * "checksum|path" entries, build download addresses, and read the update.hosts and update.files
 * settings along with the tip text. Each test writes files into a fixtures::TempDir and passes the
 * path in Windows form through windowsPath. Keys and values in CP936 are produced with ansi.
 * Checksums are checked against referenceChecksum, a byte-by-byte reference. localFileChecksum
 * returns 0 when a file is up to date, -1 when it is missing, and otherwise expected minus actual.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "fixtures/FileLock.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "support/Cp936.h"
#include "update/FileList.h"

namespace {

using cp936test::ansi;
using cp936test::windowsPath;

// This follows from referenceChecksum("abc"): the sum runs 97, then 97*257+98 = 25027, then
// 25027*257+99 = 6432038 (0x00622526), and XOR with 0x86352107 gives 0x86570421 = 2253849633.
constexpr DWORD ABC_CHECKSUM = 2253849633u;
// An empty file leaves the sum at 0, so its checksum is the XOR constant 0x86352107 itself.
constexpr DWORD EMPTY_CHECKSUM = 2251628807u;

// ------------------------------------------------------------- checksums

TEST(LocalFileChecksum, KnownVectors) {
    fixtures::TempDir dir;
    dir.write("abc.bin", "abc");
    dir.write("empty.bin", "");
    // Each case gives the file, the checksum a list entry claims for it, whether localFileChecksum
    // should return 0, and the size it must report whether or not the checksum matches.
    struct Case {
        const char* file;
        DWORD expected;
        bool upToDate;
        DWORD size;
    } cases[] = {
        {"abc.bin", ABC_CHECKSUM, true, 3},      {"empty.bin", EMPTY_CHECKSUM, true, 0},
        {"abc.bin", EMPTY_CHECKSUM, false, 3},   {"empty.bin", ABC_CHECKSUM, false, 0},
        {"abc.bin", ABC_CHECKSUM + 1, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.expected));
        const std::string path = windowsPath(dir.file(c.file));
        // 12345 is a sentinel, so a size that is never written shows up, including on a mismatch.
        DWORD size = 12345;
        int result = localFileChecksum(path, &size, c.expected);
        EXPECT_EQ(result == 0, c.upToDate);
        EXPECT_EQ(size, c.size);
        // Passing no size pointer must not change the returned difference.
        EXPECT_EQ(localFileChecksum(path, nullptr, c.expected), result);
    }
    // The difference itself: expected - actual, modulo 2^32.
    EXPECT_EQ(localFileChecksum(windowsPath(dir.file("abc.bin")), nullptr, ABC_CHECKSUM + 5), 5);

    // computeEntryChecksum yields the checksum and size themselves rather than a comparison; 0 and
    // 99 are overwritten on success.
    DWORD checksum = 0, size = 99;
    ASSERT_TRUE(computeEntryChecksum(windowsPath(dir.file("abc.bin")), &checksum, &size));
    EXPECT_EQ(checksum, ABC_CHECKSUM);
    EXPECT_EQ(size, 3u);
    ASSERT_TRUE(computeEntryChecksum(windowsPath(dir.file("empty.bin")), &checksum, &size));
    EXPECT_EQ(checksum, EMPTY_CHECKSUM);
    EXPECT_EQ(size, 0u);
}

// The sum written the other way round (sum * 257 + (sum >> 24) + b), byte by
// byte, as a reference for files that span several read blocks.
DWORD referenceChecksum(const std::string& bytes) {
    DWORD sum = 0;
    // Multiplying by 257 in 32 bits adds sum<<8 to sum, which drops the top byte; adding sum>>24
    // puts that byte back, so the high bits keep mixing.
    for (unsigned char b : bytes) sum = sum * 257u + (sum >> 24) + b;
    return sum ^ 0x86352107u;
}

// Xorshift32 with a fixed seed gives the same bytes on every run, so lengths past one read block
// get varied content that can be reproduced.
std::string pseudoRandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Only the top byte of each state is kept.
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

TEST(LocalFileChecksum, FilesAcrossBlockBoundaries) {
    fixtures::TempDir dir;
    // The lengths sit one below, at, and one above 10240, then at two blocks and at three blocks
    // plus 17, so a partial last block and an exact multiple are both covered.
    for (std::size_t length : {10239u, 10240u, 10241u, 20480u, 3u * 10240u + 17u}) {
        SCOPED_TRACE(length);
        const std::string bytes = pseudoRandomBytes(length);
        // The same file is overwritten on each pass.
        dir.write("big.bin", bytes);
        const std::string path = windowsPath(dir.file("big.bin"));
        const DWORD expected = referenceChecksum(bytes);

        DWORD checksum = 0, size = 0;
        ASSERT_TRUE(computeEntryChecksum(path, &checksum, &size));
        EXPECT_EQ(checksum, expected);
        EXPECT_EQ(size, length);

        size = 0;
        EXPECT_EQ(localFileChecksum(path, &size, expected), 0);
        EXPECT_EQ(size, length);
        // Flipping only the lowest bit of the expected value must already give a nonzero
        // difference.
        EXPECT_NE(localFileChecksum(path, nullptr, expected ^ 1u), 0);
    }
}

TEST(LocalFileChecksum, MissingFileIsDownloaded) {
    fixtures::TempDir dir;
    // The data folder does not exist either, so the path cannot be opened at all.
    const std::string path = windowsPath(dir.file("data\\missing.bin"));
    DWORD size = 0;
    // -1 marks a missing file, which the caller then downloads.
    EXPECT_EQ(localFileChecksum(path, &size, ABC_CHECKSUM), -1);
    DWORD checksum = 0;
    EXPECT_FALSE(computeEntryChecksum(path, &checksum, &size));
}

// A file another program keeps locked is in use: it counts as up to date
// whatever its checksum, and its size still counts toward the progress.
TEST(LocalFileChecksum, LockedFileCountsAsUpToDate) {
    // Fails the test if it runs for more than 60 seconds while the file stays locked.
    fixtures::Watchdog watchdog(std::chrono::seconds(60), "LockedFileCountsAsUpToDate");
    fixtures::TempDir dir;
    dir.write("data\\in-use.dll", pseudoRandomBytes(25000));
    // FileLock takes the path with forward slashes, while the functions under test get the Windows
    // form.
    fixtures::FileLock lock(dir.file("data/in-use.dll"));
    ASSERT_TRUE(lock.held());

    const std::string path = windowsPath(dir.file("data\\in-use.dll"));
    DWORD size = 0;
    // ABC_CHECKSUM cannot match these 25000 random bytes, yet the result is 0 and the size is
    // still reported.
    EXPECT_EQ(localFileChecksum(path, &size, ABC_CHECKSUM), 0);
    EXPECT_EQ(size, 25000u);
    DWORD checksum = 0;
    // Building an entry needs the bytes, so a locked file fails here instead.
    EXPECT_FALSE(computeEntryChecksum(path, &checksum, &size));
}

// ------------------------------------------------------------- entries

TEST(ParseFileEntry, ChecksumAndPath) {
    // The number before '|' reads like strtoul. Leading blanks and '+' are skipped. A '-' negates
    // modulo 2^32, so -4294967295 gives 1. Any overflow, positive or negative, saturates to
    // 4294967295.
    struct Case {
        std::string value;
        bool ok;
        DWORD checksum;
        std::string path;
    } cases[] = {
        {"2253849633|data\\a.txt", true, 2253849633u, "data\\a.txt"},
        {"0|a", true, 0, "a"},
        {" \t 42|a", true, 42, "a"},
        {"+42|a", true, 42, "a"},
        {"-1|a", true, 4294967295u, "a"},
        {"-4294967295|a", true, 1, "a"},
        {"-0|a", true, 0, "a"},
        {"4294967295|a", true, 4294967295u, "a"},
        {"4294967296|a", true, 4294967295u, "a"},
        {"99999999999999999999999|a", true, 4294967295u, "a"},
        {"-99999999999999999999999|a", true, 4294967295u, "a"},
        {"00000000000000000000042|a", true, 42, "a"},
        // No number: 0, and the number "ends" at the first character.
        {"|a.txt", true, 0, "a.txt"},
        {"x|a.txt", true, 0, "|a.txt"},
        {"+|a.txt", true, 0, "|a.txt"},
        // The path starts one character after the number, whatever it is.
        {"12x|a.txt", true, 12, "|a.txt"},
        {"12 |a.txt", true, 12, "|a.txt"},
        {"7|a|b", true, 7, "a|b"},
        {"5|a\\..b\\c", true, 5, "a\\..b\\c"},
        // Repeated separators are one; the path is kept as written.
        {"5|data\\\\p.bin", true, 5, "data\\\\p.bin"},
        {"5|data//p.bin", true, 5, "data//p.bin"},
        {"5|com10.txt", true, 5, "com10.txt"},
        {"5|console.txt", true, 5, "console.txt"},
        // Malformed.
        {"5", false, 0, ""},
        {"", false, 0, ""},
        {"5|", false, 0, ""},
        {"5|C:\\Windows\\system32\\x.dll", false, 0, ""},
        {"5|c:x", false, 0, ""},
        {"5|..", false, 0, ""},
        {"5|..\\x", false, 0, ""},
        {"5|\\..\\x", false, 0, ""},
        {"5|a/../../x", false, 0, ""},
        {"5|a\\..", false, 0, ""},
        {"5|a\\..\\", false, 0, ""},
        {"5|data/../..\\windows\\x", false, 0, ""},
        // Regression: each of these names a file that another spelling
        // names too, or none, on Windows: unusable.
        {"5|\\data\\a", false, 0, ""},
        {"5|/data/a", false, 0, ""},
        {"5|...\\x", false, 0, ""},
        {"5|a\\.\\b", false, 0, ""},
        {"5|.\\a", false, 0, ""},
        {"5|a.txt.", false, 0, ""},
        {"5|a.txt ", false, 0, ""},
        {"5|dir \\a.txt", false, 0, ""},
        {"5|data\\", false, 0, ""},
        {"5|CON", false, 0, ""},
        {"5|hall\\nul.txt", false, 0, ""},
        {"5|Com3.dat", false, 0, ""},
        {"5|lpt9", false, 0, ""},
        {"5|aux .log", false, 0, ""},
        {"5|\x81", false, 0, ""},  // a lead byte alone is no CP936 text
        // Full addresses and anything else with a colon (regression: a
        // file:// entry copied a local file into the installation).
        {"5|http://cdn/a.dat", false, 0, ""},
        {"5|HTTPS://cdn/a.dat", false, 0, ""},
        {"5|a:b", false, 0, ""},
        {"1|file:///etc/hostname", false, 0, ""},
        {"1|ftp://cdn/a.dat", false, 0, ""},
        {"1|gopher://127.0.0.1:25/_x", false, 0, ""},
        {"1|svn+ssh://h/x", false, 0, ""},
        {"1|http://cdn/../x", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The entry is pre-filled with sentinels, so a rejected value is shown to leave both
        // fields unchanged.
        FileEntry entry{123, "untouched", std::nullopt, std::nullopt, std::nullopt};
        // ASSERT stops at the first case that is accepted or rejected wrongly, before its fields
        // are compared.
        ASSERT_EQ(parseFileEntry(c.value, entry), c.ok);
        if (c.ok) {
            EXPECT_EQ(entry.checksum, c.checksum);
            EXPECT_EQ(entry.path, c.path);
        } else {
            EXPECT_EQ(entry.checksum, 123u);
            EXPECT_EQ(entry.path, "untouched");
        }
    }
}

// ------------------------------------------------------------- addresses

TEST(JoinAddress, HttpAddressesOfEntries) {
    // Backslashes in the path become '/', and one leading separator on the path is dropped. The
    // base gets exactly one '/' before the path, whether it ends in '/', '\\' or nothing. An entry
    // that starts with a scheme and "//" replaces the base.
    struct Case {
        std::string base;
        std::string path;
        std::string address;
    } cases[] = {
        {"http://h/files/", "data\\a.txt", "http://h/files/data/a.txt"},
        {"http://h/files", "data\\a.txt", "http://h/files/data/a.txt"},
        {"http://h/files", "a.txt", "http://h/files/a.txt"},
        {"http://h/files\\", "a.txt", "http://h/files/a.txt"},
        {"http://h/files/", "\\data\\sub\\a.txt", "http://h/files/data/sub/a.txt"},
        {"http://h/files/", "/data/a.txt", "http://h/files/data/a.txt"},
        {"http://h/files/", "\\\\a", "http://h/files//a"},
        {"http://h/files/", "data/x\\y", "http://h/files/data/x/y"},
        // A full address (a scheme of four or three letters) stands alone.
        {"http://h/files/", "http://cdn/x\\y.dat", "http://cdn/x/y.dat"},
        {"http://h/files/", "ftp://cdn/x", "ftp://cdn/x"},
        {"http://h/files/", "https://cdn/x", "https://cdn/x"},
        // ':' without "//", or elsewhere, is part of a relative path.
        {"http://h/files/", "abc:", "http://h/files/abc%3A"},
        {"http://h/files/", "abcd:x", "http://h/files/abcd%3Ax"},
        {"http://h/files/", "ab:c", "http://h/files/ab%3Ac"},
        {"http://h/files/", "abcd", "http://h/files/abcd"},
        {"http://h/files/", "a", "http://h/files/a"},
    };
    // The streamed base and path name the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(joinAddress(c.base, c.path), c.address) << c.base << " + " << c.path;
}

// Regression: names went out as raw CP936 bytes, which servers that name
// files in UTF-8 (all stock servers) never find, and a space made the
// address unusable. A file name is encoded whole; the base and a full
// address only where a URL cannot carry the byte.
TEST(JoinAddress, NamesArePercentEncodedUtf8) {
    // Percent-encoding works on the UTF-8 form of the CP936 name. Unreserved characters (letters,
    // digits, '-', '.', '_', '~') stay as they are; everything else in a name becomes %XX.
    struct Case {
        std::string base;
        std::string path;
        std::string address;
    } cases[] = {
        {"http://h/r/", ansi(u"斗地主\\规则.txt"),
         "http://h/r/%E6%96%97%E5%9C%B0%E4%B8%BB/%E8%A7%84%E5%88%99.txt"},
        {"http://h/r/", "my file.txt", "http://h/r/my%20file.txt"},
        {"http://h/r/", "100%#1?.txt", "http://h/r/100%25%231%3F.txt"},
        {"http://h/r/", "a+b&c=d;e@f.txt", "http://h/r/a%2Bb%26c%3Dd%3Be%40f.txt"},
        {"http://h/r/", "Az09-._~", "http://h/r/Az09-._~"},
        // 昞 is 0x95 0x5C: its trail byte is no separator.
        {"http://h/r/", ansi(u"x\\昞.dat"), "http://h/r/x/%E6%98%9E.dat"},
        // The base keeps its reserved characters, query and all.
        {"http://h/a b/?x=1&y=%41", "f", "http://h/a%20b/?x=1&y=%41/f"},
        {ansi(u"http://h/斗/"), "f", "http://h/%E6%96%97/f"},
        {"http://h/r/", ansi(u"http://cdn/斗 x.dat?v=1"), "http://cdn/%E6%96%97%20x.dat?v=1"},
    };
    // Failing cases are named by their expected address.
    for (const Case& c : cases) EXPECT_EQ(joinAddress(c.base, c.path), c.address) << c.address;
}

// ------------------------------------------------------------- update.hosts

TEST(ReadHostsConfig, MissingFileGivesTheDefaults) {
    fixtures::TempDir dir;
    HostsConfig config = readHostsConfig(windowsPath(dir.file("update.hosts")));
    // Without the file, exactly one server is listed, and every address and the field name fall
    // back to their defaults.
    EXPECT_EQ(config.serverCount, 1);
    ASSERT_EQ(config.servers.size(), 1u);
    EXPECT_EQ(config.servers[0], "http://update.varohall.example/update/hall/update.asp");
    EXPECT_EQ(config.feedbackAddress, "http://update.varohall.example/update/hall/save_errlog.asp");
    EXPECT_EQ(config.feedbackField, "file");
    EXPECT_EQ(config.reportAddress,
              "http://report.varohall.example/frmGameDownloadRecord.aspx?downCon=%d");
}

TEST(ReadHostsConfig, ServersInOrderAndEmptyValues) {
    fixtures::TempDir dir;
    // The count key asks for 4 servers while only _0, _1 and _3 are written, and the feedback
    // address is set explicitly to empty.
    dir.write("update.hosts", ansi(u"[设置]\r\n"
                                   u"数量=4\r\n"
                                   u"服务器_0=http://one/u.asp\r\n"
                                   u"服务器_1=\r\n"
                                   u"服务器_3=http://four/u.asp\r\n"
                                   u"反馈地址=\r\n"
                                   u"报表地址=http://r/report?c=%d\r\n"));
    HostsConfig config = readHostsConfig(windowsPath(dir.file("update.hosts")));
    // serverCount keeps the 4 that was read even though only three addresses come out.
    EXPECT_EQ(config.serverCount, 4);
    // _1 is present but empty (skipped), _2 is missing (default).
    const std::vector<std::string> servers = {
        "http://one/u.asp", "http://update.varohall.example/update/hall/update.asp",
        "http://four/u.asp"};
    EXPECT_EQ(config.servers, servers);
    EXPECT_EQ(config.feedbackAddress, "");
    EXPECT_EQ(config.feedbackField, "file");
    EXPECT_EQ(config.reportAddress, "http://r/report?c=%d");
}

// Each missing server key stands for the default address: a huge count
// would probe it again and again.
TEST(ReadHostsConfig, TheServerCountIsCapped) {
    fixtures::TempDir dir;
    // A count of 100000 is clamped to MAX_SERVERS; the size check below shows the clamp gives 100
    // entries.
    dir.write("update.hosts", ansi(u"[设置]\r\n数量=100000\r\n服务器_0=http://a/\r\n"));
    HostsConfig config = readHostsConfig(windowsPath(dir.file("update.hosts")));
    EXPECT_EQ(config.serverCount, MAX_SERVERS);
    // Only _0 is given; the other 99 are the default address, repeated.
    ASSERT_EQ(config.servers.size(), 100u);
    EXPECT_EQ(config.servers[0], "http://a/");
}

TEST(ReadHostsConfig, NoServersAndLongValues) {
    fixtures::TempDir dir;
    // 9 + 1500 = 1509 characters, more than the 1023 a value may keep.
    const std::string longValue = "http://h/" + std::string(1500, 'x');
    dir.write("update.hosts",
              ansi(u"[设置]\r\n数量=0\r\n反馈字段=\r\n") + ansi(u"报表地址=") + longValue + "\r\n");
    HostsConfig config = readHostsConfig(windowsPath(dir.file("update.hosts")));
    EXPECT_EQ(config.serverCount, 0);
    EXPECT_TRUE(config.servers.empty());
    EXPECT_EQ(config.feedbackField, "");
    // Values are cut to 1023 bytes, leaving room for a terminator in 1024.
    EXPECT_EQ(config.reportAddress, longValue.substr(0, 1023));
}

// ------------------------------------------------------------- update.files

TEST(ReadFileList, HeaderValuesAndDefaults) {
    fixtures::TempDir dir;
    // A missing list gives an empty base and zero size and count.
    FileListHeader missing = readFileListHeader(windowsPath(dir.file("update.files")));
    EXPECT_EQ(missing.remoteBase, "");
    EXPECT_EQ(missing.totalBytes, 0);
    EXPECT_EQ(missing.count, 0);

    dir.write("update.files", ansi(u"[设置]\r\n远程地址=http://h/files/\r\n大小=123456\r\n"
                                   u"数量=3\r\n"));
    FileListHeader header = readFileListHeader(windowsPath(dir.file("update.files")));
    EXPECT_EQ(header.remoteBase, "http://h/files/");
    EXPECT_EQ(header.totalBytes, 123456);

    // The whole release in 64 bits (regression: above 2 GiB it read wrong).
    dir.write("update.files", ansi(u"[设置]\r\n远程地址=http://h/\r\n大小=6442450944\r\n"));
    // 6442450944 is 6 GiB, well past what 32 bits hold, so totalBytes must be 64-bit.
    EXPECT_EQ(readFileListHeader(windowsPath(dir.file("update.files"))).totalBytes, 6442450944LL);
    EXPECT_EQ(header.count, 3);

    // Regression: a count of 2^31 or more wrapped to a negative or small
    // number, so no file was checked and the run reported success.
    struct CountCase {
        const char* value;
        bool valid;
        int count;
    } counts[] = {
        {"1000000", true, 1000000}, {"0", true, 0},           {"", true, 0},
        {"junk", true, 0},          {"1000001", false, 0},    {"2147483647", false, 0},
        {"2147483648", false, 0},   {"4294967296", false, 0}, {"-1", false, 0},
    };
    // Counts above 1000000, or negative ones, are flagged invalid and read as 0. Empty or
    // non-numeric text reads as a valid 0.
    for (const CountCase& c : counts) {
        SCOPED_TRACE(c.value);
        dir.write("update.files",
                  ansi(u"[设置]\r\n远程地址=http://h/\r\n数量=") + c.value + "\r\n");
        header = readFileListHeader(windowsPath(dir.file("update.files")));
        EXPECT_EQ(header.countValid, c.valid);
        EXPECT_EQ(header.count, c.count);
    }

    // 409 characters, past the 259 a remote base may keep, which is less than other values get.
    const std::string longBase = "http://h/" + std::string(400, 'b');
    dir.write("update.files", ansi(u"[设置]\r\n远程地址=") + longBase + "\r\n");
    EXPECT_EQ(readFileListHeader(windowsPath(dir.file("update.files"))).remoteBase,
              longBase.substr(0, 259));
}

TEST(ReadFileList, EntryValues) {
    fixtures::TempDir dir;
    const std::string longPath = std::string(1500, 'p');
    // _1 is absent and _2 is empty; _10 lies beyond the declared count of 4.
    dir.write("update.files", ansi(u"[设置]\r\n数量=4\r\n_0=2253849633|data\\a.txt\r\n_2=\r\n"
                                   u"_3=1|") +
                                  longPath + "\r\n" + ansi(u"_10=9|数据\\b.txt\r\n"));
    const std::string path = windowsPath(dir.file("update.files"));
    EXPECT_EQ(readFileEntryValue(path, 0), "2253849633|data\\a.txt");
    // An absent key and an empty value both read as "".
    EXPECT_EQ(readFileEntryValue(path, 1), "");
    EXPECT_EQ(readFileEntryValue(path, 2), "");
    EXPECT_EQ(readFileEntryValue(path, 3), ("1|" + longPath).substr(0, 1023));
    // An index is looked up even when it is beyond the count.
    EXPECT_EQ(readFileEntryValue(path, 10), ansi(u"9|数据\\b.txt"));
}

TEST(ReadFileList, TipText) {
    fixtures::TempDir dir;
    const std::string path = windowsPath(dir.file("update.files"));
    // Each 汉 takes two bytes in CP936, so 511 of them plus "x" is exactly 1023 bytes, the longest
    // value that fits without a cut.
    const std::u16string chinese511(511, u'汉');
    struct Case {
        const char* what;
        std::string fileBytes;  // empty: no file
        std::u16string expected;
    } cases[] = {
        {"missing file", "", u"友情提示：某些杀毒软件可能会误报，请选择信任"},
        {"missing key", ansi(u"[设置]\r\n数量=0\r\n"),
         u"友情提示：某些杀毒软件可能会误报，请选择信任"},
        {"empty value", ansi(u"[设置]\r\n提示信息=\r\n"), u""},
        {"chinese", ansi(u"[设置]\r\n提示信息=今日更新：新增①号桌\r\n"), u"今日更新：新增①号桌"},
        {"1023 ascii bytes", ansi(u"[设置]\r\n提示信息=") + std::string(1023, 'a') + "\r\n",
         std::u16string(1023, u'a')},
        {"cut at 1023 bytes", ansi(u"[设置]\r\n提示信息=") + std::string(1500, 'b') + "\r\n",
         std::u16string(1023, u'b')},
        {"1023 mixed bytes", ansi(u"[设置]\r\n提示信息=" + chinese511 + u"x\r\n"),
         chinese511 + u"x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty fileBytes means the case has no file at all, so any file left by an earlier
        // case is removed.
        if (c.fileBytes.empty())
            std::remove(dir.file("update.files").c_str());
        else
            dir.write("update.files", c.fileBytes);
        WCHAR tip[1024];
        // Pre-filling with 'Z' shows which units readTipText really writes.
        for (WCHAR& unit : tip) unit = u'Z';
        // The tip is read as CP936 bytes into a 1024-unit buffer and comes back as UTF-16 text; a
        // missing file or key gives the default tip, while an empty value stays empty.
        readTipText(path, tip);
        EXPECT_EQ(std::u16string(tip), c.expected);
        // Zero-filled behind the text, and always terminated.
        for (std::size_t i = c.expected.size(); i < 1024; ++i) ASSERT_EQ(tip[i], 0) << i;
    }
}

}  // namespace
