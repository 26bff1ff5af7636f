/*
 * Checks a layer that offers Windows ANSI file calls and runtime file functions on a POSIX file
 * system. ANSI names in CP936, with backslashes, mixed separators, drive letters and double-byte
 * trail bytes, must reach the right POSIX files, and failures must report Windows error codes
 * through GetLastError. Each test builds its files in a fixtures::TempDir, acts through the
 * Windows-style calls, and checks the outcome on the POSIX side through the fixture or
 * std::filesystem, or the other way round. Locking tests set a handle or stream against a
 * fixtures::FileLock to see which of the two gets the bytes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "fixtures/FileLock.h"
#include "fixtures/TempDir.h"
#include "platform/kernel.h"
#include "platform/shell.h"
#include "platform/user.h"
#include "support/Cp936.h"

namespace {

namespace fs = std::filesystem;
using cp936test::ansi;
using cp936test::windowsPath;

// Reads through the layer's own fopen, so the ANSI name is translated the same way as when it was
// written. An open failure returns the marker text rather than aborting, so the caller's
// comparison shows the miss.
std::string readAll(const std::string& ansiPath) {
    std::FILE* file = crt::fopen(ansiPath.c_str(), "rb");
    if (file == nullptr) return "<cannot open>";
    std::string content;
    char chunk[256];
    std::size_t got;
    while ((got = crt::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
    crt::fclose(file);
    return content;
}

// One ANSI spelling of a path, and the place relative to the temp directory where the file it
// names must appear.
struct PathCase {
    const char* what;
    // A function rather than a string, because the temp directory's path is only known once the
    // test runs.
    std::string (*name)(const fixtures::TempDir&);  // the ANSI name handed to the layer
    const char* posixRelative;                      // where the file must land
};

// Directory "乗" is 0x81 0x5C in CP936: its trail byte is a backslash.
const PathCase PATH_CASES[] = {
    {"backslashes, Chinese folder",
     [](const fixtures::TempDir& d) { return windowsPath(d.path()) + ansi("\\启动\\a.txt"); },
     "启动/a.txt"},
    {"mixed separators",
     [](const fixtures::TempDir& d) { return ansi(d.path()) + ansi("/启动\\b.txt"); },
     "启动/b.txt"},
    {"trail byte 0x5C is no separator",
     [](const fixtures::TempDir& d) { return windowsPath(d.path()) + ansi("\\乗\\c.txt"); },
     "乗/c.txt"},
    {"drive letter stands for the root",
     [](const fixtures::TempDir& d) {
         // The case expects the "C:" prefix to be dropped, so "C:" followed by a full path lands
         // at that same POSIX path.
         return "C:" + windowsPath(d.path()) + ansi("\\启动\\d.txt");
     },
     "启动/d.txt"},
};

// For each spelling the test writes, checks size and attributes, renames, then removes, so every
// path-taking call must translate names identically.
TEST(FilesTest, AnsiPathsReachTheRightFiles) {
    fixtures::TempDir dir;
    // Directories are made through the ANSI call and then looked for under their UTF-8 names,
    // which proves the name was converted from CP936 on the way in.
    ASSERT_TRUE(CreateDirectoryA((windowsPath(dir.path()) + ansi("\\启动")).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((windowsPath(dir.path()) + ansi("\\乗")).c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(dir.file("启动")));
    EXPECT_TRUE(fs::is_directory(dir.file("乗")));

    // The cases use distinct file names, so no case depends on what an earlier one left behind.
    for (const PathCase& c : PATH_CASES) {
        SCOPED_TRACE(c.what);
        const std::string name = c.name(dir);
        std::FILE* file = crt::fopen(name.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(crt::fwrite("content", 1, 7, file), 7u);
        EXPECT_EQ(crt::fclose(file), 0);
        // Reading by the POSIX relative path proves where the bytes actually landed, not just that
        // the ANSI name can read them back.
        EXPECT_EQ(dir.read(c.posixRelative), "content");

        EXPECT_TRUE(PathFileExistsA(name.c_str()));
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data));
        // A plain writable file must report exactly FILE_ATTRIBUTE_NORMAL, with no other bit set.
        EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
        // "content" is 7 bytes, so the low size word is 7.
        EXPECT_EQ(data.nFileSizeLow, 7u);

        // Appending ".moved" keeps the case's separators and trail bytes, so rename has to
        // translate both of its names.
        const std::string renamed = name + ".moved";
        ASSERT_EQ(crt::rename(name.c_str(), renamed.c_str()), 0);
        // The old location must be gone, which shows rename moved the file rather than copying it.
        EXPECT_FALSE(dir.exists(c.posixRelative));
        EXPECT_EQ(readAll(renamed), "content");
        EXPECT_EQ(crt::remove(renamed.c_str()), 0);
        // After remove the ANSI name must no longer resolve.
        EXPECT_FALSE(PathFileExistsA(renamed.c_str()));
    }
}

// Each failing call is preceded by SetLastError(0), so the check sees the code set by that call
// and not a leftover one.
TEST(FilesTest, CreateDirectoryReportsWindowsErrors) {
    fixtures::TempDir dir;
    const std::string base = windowsPath(dir.path());
    ASSERT_TRUE(CreateDirectoryA((base + ansi("\\数据")).c_str(), nullptr));

    SetLastError(0);
    // Creating an existing directory fails with ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(CreateDirectoryA((base + ansi("\\数据")).c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    SetLastError(0);
    // A missing parent ("missing") gives ERROR_PATH_NOT_FOUND, not the file-level not-found code.
    EXPECT_FALSE(CreateDirectoryA((base + "\\missing\\sub").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FilesTest, AttributesOfFilesAndDirectories) {
    fixtures::TempDir dir;
    dir.write("big.bin", "");
    // 0x100000005 is 4 GiB plus 5 bytes, so the 64-bit size splits into high word 1 and low word
    // 5.
    fs::resize_file(dir.file("big.bin"), 0x100000005ull);  // sparse, past 4 GiB
    const std::string base = windowsPath(dir.path());

    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA((base + "\\big.bin").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeHigh, 1u);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);

    // Only the directory bit is checked for a folder; other bits may be set.
    ASSERT_TRUE(GetFileAttributesExA(base.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);

    SetLastError(0);
    // Only the last component missing gives ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(GetFileAttributesExA((base + "\\none").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    SetLastError(0);
    // A missing intermediate component ("none") gives ERROR_PATH_NOT_FOUND instead.
    EXPECT_FALSE(GetFileAttributesExA((base + "\\none\\x").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Which of the two "not found" errors a missing path gives is worked out
// only when asked; whatever sets the error afterwards still wins.
TEST(FilesTest, AMissingPathsErrorIsTheLastOneSet) {
    fixtures::TempDir dir;
    const std::string base = windowsPath(dir.path());
    WIN32_FILE_ATTRIBUTE_DATA data{};

    // Right after the failing call, SetLastError must replace the error; a not-found code worked
    // out later must not overwrite it.
    EXPECT_FALSE(GetFileAttributesExA((base + "\\none\\x").c_str(), GetFileExInfoStandard, &data));
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // Two failures in a row: the second one's code (path not found) is the one GetLastError must
    // give, not the first one's.
    EXPECT_FALSE(GetFileAttributesExA((base + "\\none").c_str(), GetFileExInfoStandard, &data));
    EXPECT_FALSE(GetFileAttributesExA((base + "\\none\\x").c_str(), GetFileExInfoStandard, &data));
    // errno changes between the failure and the query, yet the answer stays PATH_NOT_FOUND. So
    // working the code out must neither depend on the current errno nor change it.
    errno = EINTR;
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // Asking twice gives the same answer, so the first query settles the code.
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(errno, EINTR);
}

TEST(FilesTest, ReadOnlyIsKeptAndHiddenIsAcceptedButNotKept) {
    fixtures::TempDir dir;
    dir.write("a.txt", "x");
    const std::string name = windowsPath(dir.file("a.txt"));
    WIN32_FILE_ATTRIBUTE_DATA data{};

    // Read-only must map to removing the write bits for owner, group and others, as the permission
    // check below expects.
    ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(fs::status(dir.file("a.txt")).permissions() &
                  (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);

    // Setting HIDDEN alone replaces the whole attribute set: read-only is cleared, so the file is
    // writable again, and the hidden bit is accepted but not stored.
    ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);  // writable again, nothing hidden

    SetLastError(0);
    // A missing file fails with ERROR_FILE_NOT_FOUND even when the attribute value is 0.
    EXPECT_FALSE(SetFileAttributesA(windowsPath(dir.file("none")).c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// One fopen mode and the file content expected after "XY" is written at offset 0 of "hello".
struct ModeCase {
    const char* mode;
    const char* expected;  // content after writing "XY" at the start
};

TEST(FilesTest, FopenModes) {
    const ModeCase cases[] = {
        {"rb+", "XYllo"},
        {"wb+", "XY"},
        {"ab", "helloXY"},  // appending ignores the seek
        {"r+t", "XYllo"},   // 't' is harmless
    };
    fixtures::TempDir dir;
    const std::string name = windowsPath(dir.file("m.txt"));
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        // Every case first rewrites "hello", so each mode starts from the same 5-byte file.
        dir.write("m.txt", "hello");
        std::FILE* file = crt::fopen(name.c_str(), c.mode);
        ASSERT_NE(file, nullptr);
        // Seeks to 0 before writing; in append mode the write still goes to the end.
        ASSERT_EQ(crt::fseek(file, 0, SEEK_SET), 0);
        EXPECT_EQ(crt::fwrite("XY", 1, 2, file), 2u);
        EXPECT_EQ(crt::fflush(file), 0);
        // The position after writing is where "XY" ends in the expected text: "XYllo" gives 0+2=2,
        // and "helloXY" gives 5+2=7.
        EXPECT_EQ(crt::ftell(file), std::string(c.expected).find("XY") + 2);
        EXPECT_EQ(crt::fclose(file), 0);
        EXPECT_EQ(dir.read("m.txt"), c.expected);
    }

    SetLastError(0);
    // fopen of a missing file returns null and sets ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(crt::fopen(windowsPath(dir.file("none.txt")).c_str(), "rb"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FilesTest, OpenTakesRuntimeFlags) {
    fixtures::TempDir dir;
    dir.write("f.bin", "abcdef");
    const std::string name = windowsPath(dir.file("f.bin"));

    // The flags are the crt:: constants, not the host's O_ values, so the layer must translate
    // them.
    int fd = crt::_open(name.c_str(), crt::_O_RDONLY | crt::_O_BINARY);
    ASSERT_GE(fd, 0);
    crt::_stat status{};
    ASSERT_EQ(crt::_fstat(fd, &status), 0);
    EXPECT_EQ(status.st_size, 6);
    // Masks the file-type field of st_mode.
    EXPECT_EQ(status.st_mode & 0xF000u, 0x8000u);  // a regular file
    EXPECT_EQ(crt::_close(fd), 0);

    // _O_TRUNC must empty the 6-byte file on open, so its size reads 0 through the same
    // descriptor.
    fd = crt::_open(name.c_str(), crt::_O_WRONLY | crt::_O_TRUNC | crt::_O_BINARY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(crt::_fstat(fd, &status), 0);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(crt::_close(fd), 0);

    const std::string created = windowsPath(dir.file("new.bin"));
    // Without _O_CREAT, opening a missing file fails with a negative result.
    EXPECT_LT(crt::_open(created.c_str(), crt::_O_RDWR), 0);
    fd = crt::_open(created.c_str(), crt::_O_RDWR | crt::_O_CREAT | crt::_O_BINARY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(crt::_close(fd), 0);
    EXPECT_TRUE(dir.exists("new.bin"));
}

// Another process holds a write lock on bytes [100, 200): reads that touch
// them fail as on Windows; reads beside them succeed.
TEST(FilesTest, ReadOfRegionLockedByAnotherProcessFails) {
    fixtures::TempDir dir;
    dir.write("locked.bin", std::string(300, 'x'));
    // Locks 100 bytes from offset 100, that is [100, 200), on a 300-byte file.
    fixtures::FileLock lock(dir.file("locked.bin"), 100, 100);
    ASSERT_TRUE(lock.held());

    std::FILE* file = crt::fopen(windowsPath(dir.file("locked.bin")).c_str(), "rb");
    ASSERT_NE(file, nullptr);
    struct ReadCase {
        long offset;
        std::size_t bytes;
        bool allowed;
    };
    // The cases probe each edge: [0,100) ends just before the lock, 150 is inside, 90+20 overlaps
    // its start, 199 is its last byte, and 200 is the first byte past it.
    const ReadCase reads[] = {
        {0, 100, true}, {150, 10, false}, {90, 20, false}, {199, 1, false}, {200, 100, true},
    };
    char buffer[300];
    for (const ReadCase& r : reads) {
        SCOPED_TRACE(r.offset);
        // Each read seeks afresh, so a failed read's position does not carry into the next case.
        ASSERT_EQ(crt::fseek(file, r.offset, SEEK_SET), 0);
        SetLastError(0);
        const std::size_t got = crt::fread(buffer, 1, r.bytes, file);
        if (r.allowed) {
            EXPECT_EQ(got, r.bytes);
        } else {
            // A read touching locked bytes delivers nothing, not the part before the lock, and
            // reports ERROR_LOCK_VIOLATION.
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
        }
    }
    crt::fclose(file);
}

}  // namespace

namespace {

// MoveFileExA replaces in one step only when asked to, and refuses to put a
// file where a directory is.
TEST(FilesTest, MoveFileExReplacesOnlyWhenAsked) {
    fixtures::TempDir dir;
    dir.write("new.bin", "new");
    dir.write("old.bin", "old");
    dir.write("folder/inside", "x");
    const std::string from = windowsPath(dir.file("new.bin"));
    const std::string to = windowsPath(dir.file("old.bin"));

    // Without flags an existing target refuses the move with ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Even with REPLACE_EXISTING a directory target is refused; the check after it shows neither
    // refusal touched old.bin.
    EXPECT_FALSE(MoveFileExA(from.c_str(), windowsPath(dir.file("folder")).c_str(),
                             MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(dir.read("old.bin"), "old");

    // With REPLACE_EXISTING the source replaces old.bin and its own name disappears.
    EXPECT_TRUE(
        MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(dir.read("old.bin"), "new");
    EXPECT_FALSE(dir.exists("new.bin"));
    // The source is gone now, so a repeated move fails with ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// An exclusive lock taken through a file handle is seen by other processes
// and given up when the handle is closed.
TEST(FilesTest, LockFileExExcludesOtherProcessesUntilClosed) {
    fixtures::TempDir dir;
    const std::string path = windowsPath(dir.file("data\\lock"));
    // The directory must exist first: OPEN_ALWAYS creates the file but not its parent.
    fs::create_directories(dir.file("data"));
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(dir.exists("data/lock"));
    // A zeroed OVERLAPPED puts the lock at offset 0; with length low 1 and high 0 it covers one
    // byte.
    OVERLAPPED region{};
    {
        fixtures::FileLock other(dir.file("data/lock"), 0, 1);
        ASSERT_TRUE(other.held());
        // FAIL_IMMEDIATELY makes the conflict return ERROR_LOCK_VIOLATION at once instead of
        // waiting; the block then ends, which releases the other lock.
        EXPECT_FALSE(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                                &region));
        EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    }
    EXPECT_TRUE(
        LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region));
    {
        // While the handle holds byte 0, the competing lock cannot be taken.
        fixtures::FileLock other(dir.file("data/lock"), 0, 1);
        EXPECT_FALSE(other.held());
    }
    // Closing the handle gives up its lock; a second close fails because the handle is no longer
    // valid.
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(CloseHandle(file));
    fixtures::FileLock other(dir.file("data/lock"), 0, 1);
    EXPECT_TRUE(other.held());
}

// A lock belongs to its handle: opening and closing another handle of the
// same file (which drops a classic fcntl lock) leaves it held, and a handle
// opened for reading alone locks as well.
TEST(FilesTest, ALockBelongsToItsHandle) {
    fixtures::TempDir dir;
    const std::string path = windowsPath(dir.file("launcher.lock"));
    // Every handle shares read and write, so opening never fails on sharing and only the locks can
    // conflict.
    const auto open = [&](DWORD access) {
        return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    // Takes an exclusive one-byte lock at offset 0 without waiting.
    const auto lock = [](HANDLE file) {
        OVERLAPPED region{};
        return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                          &region);
    };
    HANDLE held = open(GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(lock(held));
    // Opening and closing a second handle of the same file, the case that drops an fcntl lock,
    // must leave the held lock in place.
    HANDLE passing = open(GENERIC_READ);
    ASSERT_NE(passing, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(passing));
    {
        fixtures::FileLock other(dir.file("launcher.lock"), 0, 1);
        EXPECT_FALSE(other.held()) << "closing another handle dropped the lock";
    }
    EXPECT_TRUE(CloseHandle(held));

    // A read-only handle takes an exclusive lock, unlike an fcntl write lock, which needs a
    // descriptor open for writing.
    HANDLE reader = open(GENERIC_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(lock(reader));
    HANDLE writer = open(GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // Locks conflict between handles of one process too: the writer is refused while the reader
    // holds the byte, and succeeds once the reader is closed.
    EXPECT_FALSE(lock(writer));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_TRUE(lock(writer));
    EXPECT_TRUE(CloseHandle(writer));
}

// What a file the launcher must not write through a link needs: creation
// that never follows a name, an opening that does not follow a link, the
// number of names a file has, and the handle handed to the runtime.
TEST(FilesTest, FilesAreOpenedWithoutFollowingLinks) {
    fixtures::TempDir dir;
    dir.write("plain.bin", "plain");
    dir.write("outside.bin", "outside");
    fs::create_symlink(dir.file("outside.bin"), dir.file("link.bin"));
    fs::create_symlink(dir.file("nowhere.bin"), dir.file("dangling.bin"));
    fs::create_hard_link(dir.file("outside.bin"), dir.file("second.bin"));
    // Every open passes FILE_FLAG_OPEN_REPARSE_POINT, so a symbolic link is never followed to its
    // target.
    const auto create = [&](const char* name, DWORD creation) {
        return CreateFileA(windowsPath(dir.file(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ, nullptr, creation,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };
    // CREATE_NEW refuses every existing name, a dangling link included, so creation never writes
    // through a link to nowhere.bin.
    for (const char* name : {"plain.bin", "link.bin", "dangling.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(create(name, CREATE_NEW), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    }
    // Opening a link itself fails with ERROR_CANT_ACCESS_FILE rather than opening the file it
    // points to.
    EXPECT_EQ(create("link.bin", OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
    EXPECT_FALSE(fs::exists(dir.file("nowhere.bin")));

    // A hard link is an ordinary name and opens; it reports two names and the 7 bytes of
    // "outside".
    HANDLE second = create("second.bin", OPEN_EXISTING);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(second, &info));
    EXPECT_EQ(info.nNumberOfLinks, 2u);
    EXPECT_EQ(info.nFileSizeLow, 7u);
    EXPECT_TRUE(CloseHandle(second));

    HANDLE fresh = create("fresh.bin", CREATE_NEW);
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    // _open_osfhandle takes ownership of the handle: after it the handle cannot be closed
    // directly, and closing the stream made from the descriptor closes the file.
    const int fd = crt::_open_osfhandle(reinterpret_cast<std::intptr_t>(fresh), _O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(CloseHandle(fresh)) << "the handle belongs to the descriptor now";
    std::FILE* stream = crt::_fdopen(fd, "r+b");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(crt::fwrite("new", 1, 3, stream), 3u);
    EXPECT_EQ(crt::fclose(stream), 0);
    EXPECT_EQ(dir.read("fresh.bin"), "new");
}

// As on Windows, the attributes of a link are the link's own: it is not
// followed, it reads as a reparse point of size 0, and marking it read-only
// changes nothing of what it points to.
TEST(FilesTest, ALinkIsNotFollowedForItsAttributes) {
    fixtures::TempDir dir;
    dir.write("outside.bin", "outside");
    // Gives the target known permissions, so any change made through the link would show.
    fs::permissions(dir.file("outside.bin"), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(dir.file("outside.bin"), dir.file("link.bin"));
    const std::string link = windowsPath(dir.file("link.bin"));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA(link.c_str(), GetFileExInfoStandard, &data));
    // The link reports only the reparse-point bit and size 0, although its target holds 7 bytes.
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(data.nFileSizeLow, 0u);
    // Marking the link read-only succeeds but leaves the target's permissions exactly as set
    // above.
    EXPECT_TRUE(SetFileAttributesA(link.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(fs::status(dir.file("outside.bin")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // The runtime's remove takes the link, never a folder.
    fs::create_directories(dir.file("folder"));
    // remove refuses a directory and leaves it in place.
    EXPECT_NE(crt::remove(windowsPath(dir.file("folder")).c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir.file("folder")));
    // Removing the link deletes only the link; the target and its content stay.
    EXPECT_EQ(crt::remove(link.c_str()), 0);
    EXPECT_EQ(dir.read("outside.bin"), "outside");
}

// Case folding as Windows folds file names.
TEST(FilesTest, CharUpperFoldsTheLettersOfFileNames) {
    // Worked cases: ÿ becomes Ÿ and ς becomes Σ, while ß, ĸ, ŉ, ÷, 網, digits and '_' stay as they
    // are; fullwidth ｚ becomes Ｚ.
    std::u16string text = u"abz AZ ß àþ÷ÿ āĸĺŉž αςω ά ώ яё ｚ 網 1_";
    const std::u16string expected = u"ABZ AZ ß ÀÞ÷Ÿ ĀĸĹŉŽ ΑΣΩ Ά Ώ ЯЁ Ｚ 網 1_";
    // Folds in place and returns the number of UTF-16 units processed, here the whole string.
    EXPECT_EQ(CharUpperBuffW(text.data(), static_cast<DWORD>(text.size())), text.size());
    EXPECT_EQ(text, expected);
}

}  // namespace
