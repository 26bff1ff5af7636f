// The up-to-date check of one file and the record that spares reading an
// unchanged hall: what the list's 32-bit sum cannot tell, what the SHA-256
// decides, when a record entry may stand in for a read and when it may not.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/TempDir.h"
#include "support/Cp936.h"
#include "transfer/Checksum.h"
#include "transfer/Sha256.h"
#include "update/CheckRecord.h"
#include "update/FileCheck.h"

namespace {

using cp936test::windowsPath;
namespace fs = std::filesystem;

// Deterministic bytes, different for each seed.
std::string bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

DWORD sumOf(const std::string& data) {
    Checksum sum;
    sum.add(data.data(), data.size());
    return sum.value();
}

// The reason the list's sum decides nothing where a hash exists: its step
// maps the 2^32 states onto a small part of them, so two files that differ
// at their start and share the rest end with the same sum once a few MB of
// the same bytes have passed.
TEST(ListSum, ForgetsEverythingButTheLastMegabytes) {
    const std::string tail = bytes(8 << 20, 13);
    const std::string first = bytes(1 << 20, 11) + tail;
    const std::string second = bytes(1 << 20, 12) + tail;
    ASSERT_NE(first, second);
    EXPECT_EQ(sumOf(first), sumOf(second));
    EXPECT_NE(Sha256::of(first.data(), first.size()), Sha256::of(second.data(), second.size()));
}

TEST(RecordedFile, VouchesOnlyWellAfterTheFilesLastChange) {
    constexpr ULONGLONG MODIFIED = 133000000000000000ull;
    struct Case {
        const char* name;
        ULONGLONG recorded;
        bool trusted;
    };
    const Case cases[] = {
        {"at the change", MODIFIED, false},
        {"just under two seconds after", MODIFIED + TRUST_AFTER - 1, false},
        {"two seconds after", MODIFIED + TRUST_AFTER, true},
        {"an hour after", MODIFIED + 36000000000ull, true},
        {"before the change", MODIFIED - TRUST_AFTER * 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordedFile file{10, MODIFIED, c.recorded, {}};
        EXPECT_EQ(file.trusted(), c.trusted);
    }
}

// A record is taken whole and intact or not at all: a damaged one trusts
// nothing.
TEST(CheckRecord, ReadsBackWhatItWroteAndNothingDamaged) {
    CheckRecord record;
    const RecordedFile a{3, 1000, 30000000, Sha256::of("abc", 3)};
    const RecordedFile b{0, 5, 99999999, Sha256::of("", 0)};
    const std::string oddName = cp936test::ansi("hall\\斗地主 规则.txt");
    record.put("readme.txt", a);
    record.put(oddName, b);
    const std::string text = record.serialise();

    const std::optional<CheckRecord> back = CheckRecord::parse(text);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 2u);
    ASSERT_NE(back->find(oddName), nullptr);
    EXPECT_EQ(back->find(oddName)->hash, b.hash);
    EXPECT_EQ(back->find(oddName)->recorded, b.recorded);
    ASSERT_NE(back->find("readme.txt"), nullptr);
    EXPECT_EQ(back->find("readme.txt")->size, 3u);
    EXPECT_EQ(back->find("readme.txt")->modified, 1000u);
    EXPECT_EQ(back->find("readme.txt")->hash, a.hash);
    EXPECT_EQ(back->find("other.txt"), nullptr);

    std::string flipped = text;
    flipped[text.find("1000")] = '2';
    const struct {
        const char* name;
        std::string text;
    } damaged[] = {
        {"a changed digit", flipped},
        {"cut in the middle", text.substr(0, text.size() / 2)},
        {"without its last line", text.substr(0, text.rfind("end "))},
        {"a line after the seal", text + "x\n"},
        {"another header", "launcher check record 2\n" + text.substr(text.find('\n') + 1)},
        {"empty", ""},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        EXPECT_FALSE(CheckRecord::parse(d.text).has_value());
    }

    fixtures::TempDir dir;
    const std::string path = windowsPath(dir.file("data/check.record"));
    ASSERT_TRUE(record.save(path));
    EXPECT_EQ(CheckRecord::load(path).size(), 2u);
    dir.write("data/check.record", flipped);
    EXPECT_EQ(CheckRecord::load(path).size(), 0u);
    CheckRecord::drop(path);
    EXPECT_FALSE(dir.exists("data/check.record"));
    EXPECT_EQ(CheckRecord::load(path).size(), 0u);
}

// The check job, run on the test's thread, posting to a window of its own.
class FileCheckTest : public ::testing::Test {
protected:
    FileCheckTest() {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "FileCheckTestReceiver";
        (void)RegisterClassExA(&windowClass);
        window = CreateWindowExA(0, "FileCheckTestReceiver", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, nullptr, nullptr);
    }
    ~FileCheckTest() override { (void)DestroyWindow(window); }

    struct Result {
        bool upToDate = false;
        DWORD size = 0;
        std::uint64_t reads = 0;
        FileCheckOutcome outcome;
    };

    Result check(const std::string& name, const Sha256::Digest& hash, std::optional<DWORD> size,
                 std::optional<RecordedFile> recorded) {
        auto outcomes = std::make_shared<std::vector<FileCheckOutcome>>(1);
        auto* job = new FileCheck{
            window, 0, windowsPath(dir.file(name)), 0, hash, size, recorded, outcomes, false};
        const std::uint64_t before = filesReadByChecks();
        EXPECT_EQ(runFileCheck(job), 0u);
        Result result;
        result.reads = filesReadByChecks() - before;
        MSG msg{};
        EXPECT_TRUE(PeekMessageA(&msg, window, WM_FILE_CHECKED, WM_FILE_CHECKED, PM_REMOVE));
        result.upToDate = (msg.wParam & FILE_UP_TO_DATE) != 0;
        result.size = static_cast<DWORD>(msg.lParam);
        result.outcome = (*outcomes)[0];
        return result;
    }

    // The file's length and modification time, as the record keeps them.
    RecordedFile stat(const std::string& name) const {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        EXPECT_TRUE(GetFileAttributesExA(windowsPath(dir.file(name)).c_str(), GetFileExInfoStandard,
                                         &data));
        RecordedFile file;
        file.size = (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        file.modified = fileTimeValue(data.ftLastWriteTime);
        return file;
    }

    fixtures::TempDir dir;
    HWND window = nullptr;
};

// A file is read only when nothing trustworthy says it is unchanged; a
// length other than the list's needs no read at all.
TEST_F(FileCheckTest, AnUnchangedFileIsNotReadAgain) {
    const std::string content = bytes(300000, 5);
    const Sha256::Digest hash = Sha256::of(content.data(), content.size());
    const DWORD length = static_cast<DWORD>(content.size());
    struct Case {
        const char* name;
        std::string onDisk;  // empty: no file
        std::optional<DWORD> listLength;
        // The record's entry, from the file's own length and time: how long
        // after the change it was made, and what it says differently.
        std::optional<ULONGLONG> recordedAfter;
        ULONGLONG sizeShift = 0;
        ULONGLONG timeShift = 0;
        bool otherHash = false;
        bool upToDate;
        std::uint64_t reads;
        bool verified;
    };
    const ULONGLONG later = TRUST_AFTER + 10000000ull;
    const Case cases[] = {
        {"no record", content, length, {}, 0, 0, false, true, 1, true},
        {"a trusted record", content, length, later, 0, 0, false, true, 0, true},
        {"a record made within two seconds of the change", content, length, TRUST_AFTER - 1, 0, 0,
         false, true, 1, true},
        {"a record of another modification time", content, length, later, 0, 1, false, true, 1,
         true},
        {"a record of another length", content, length, later, 1, 0, false, true, 1, true},
        {"a record of another hash", content, length, later, 0, 0, true, true, 1, true},
        {"the list says another length", content, length + 1, later, 0, 0, false, false, 0, false},
        {"the same length, other bytes",
         bytes(300000, 6),
         length,
         {},
         0,
         0,
         false,
         false,
         1,
         false},
        {"no list length, other bytes", bytes(1000, 6), {}, {}, 0, 0, false, false, 1, false},
        {"no file", "", length, {}, 0, 0, false, false, 0, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "file" + std::to_string(++n) + ".pak";
        if (!c.onDisk.empty()) dir.write(name, c.onDisk);
        std::optional<RecordedFile> recorded;
        if (c.recordedAfter) {
            RecordedFile entry = stat(name);
            entry.recorded = entry.modified + *c.recordedAfter;
            entry.size += c.sizeShift;
            entry.modified += c.timeShift;
            entry.hash = c.otherHash ? Sha256::of("x", 1) : hash;
            recorded = entry;
        }
        const Result result = check(name, hash, c.listLength, recorded);
        EXPECT_EQ(result.upToDate, c.upToDate);
        EXPECT_EQ(result.reads, c.reads);
        EXPECT_EQ(result.outcome.verified, c.verified);
        if (c.verified) {
            EXPECT_EQ(result.outcome.file.hash, hash);
            EXPECT_EQ(result.outcome.file.size, content.size());
            EXPECT_EQ(result.outcome.file.modified, stat(name).modified);
        }
        if (!c.onDisk.empty()) {
            EXPECT_EQ(result.size, c.onDisk.size());
        }
    }
}

// A directory where the file should be is not the file, and is not read.
TEST_F(FileCheckTest, ADirectoryInPlaceOfTheFileIsNotUpToDate) {
    fs::create_directories(dir.file("hall/game.pak"));
    const Result result = check("hall/game.pak", Sha256::of("", 0), std::nullopt, std::nullopt);
    EXPECT_FALSE(result.upToDate);
    EXPECT_EQ(result.reads, 0u);
    EXPECT_FALSE(result.outcome.verified);
}

}  // namespace
