// Moving files, file handles and their byte-range locks.
#include "platform/internal/FileHandles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/internal/Errors.h"
#include "platform/internal/Paths.h"
#include "platform/kernel.h"

namespace {

// Heap box for a descriptor; its address is the HANDLE given out, valid only while it is in
// openHandles.
struct FileHandle {
    int fd;
};

// Guards openHandles. Every lookup, insert and erase takes it, and it is never held across a call
// that may block.
std::mutex handlesMutex;
// Every HANDLE CreateFileA has returned that is not yet closed or released; membership is how a
// pointer is told from a stale or foreign one.
std::unordered_set<FileHandle*> openHandles;

// Returns the box only if the pointer is registered, else null; the pointer is compared, not
// dereferenced, before the check.
FileHandle* fileHandle(HANDLE handle) {
    auto* file = static_cast<FileHandle*>(handle);
    std::lock_guard<std::mutex> guard(handlesMutex);
    return openHandles.count(file) != 0 ? file : nullptr;
}

// The process's umask, read without changing it (umask(2) can only be read
// by setting it, which would race with other threads creating files). Read
// once: nothing in the launcher changes it.
mode_t processUmask() {
    // Parses the octal value after the 'Umask:' prefix (stoul skips the tab), e.g. 0022 gives 022.
    // If the file cannot be read or lacks the line, 022 is assumed.
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Umask:", 0) == 0)
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
        return mode_t{022};
    }();
    return mask;
}

// Case-insensitive ASCII test of the last four characters: 'SETUP.EXE' and 'a.Exe' match; 'exe'
// and 'a.exe.bak' do not.
bool endsWithExe(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".exe";
}

// Fsyncs the directory holding osPath so that a rename into it reaches disk: 'name' uses '.',
// '/name' uses '/', and '/a/b' uses '/a'. An open failure and the fsync result are both ignored.
void syncDirectoryOf(const std::string& osPath) {
    const std::size_t slash = osPath.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : osPath.substr(0, slash));
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

namespace platform {

// Unregisters and frees the box without closing the descriptor, so the caller owns the descriptor
// from then on. An unknown handle gives -1 and is left untouched.
int releaseFileHandle(HANDLE handle) {
    auto* file = static_cast<FileHandle*>(handle);
    {
        std::lock_guard<std::mutex> guard(handlesMutex);
        if (openHandles.erase(file) == 0) return -1;
    }
    const int fd = file->fd;
    delete file;
    return fd;
}

// Unregisters, closes and frees the handle. An unregistered pointer gives false, so a second close
// of the same pointer frees nothing.
bool closeFileHandle(HANDLE handle) {
    auto* file = static_cast<FileHandle*>(handle);
    {
        std::lock_guard<std::mutex> guard(handlesMutex);
        if (openHandles.erase(file) == 0) return false;
    }
    ::close(file->fd);
    delete file;
    return true;
}

}  // namespace platform

// Moves a name with rename. An existing target needs MOVEFILE_REPLACE_EXISTING and may not be a
// directory. A regular source gets its permission bits set first. With MOVEFILE_WRITE_THROUGH, the
// data is flushed before the move and the target directory after it.
BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
    const std::string from = platform::osPath(existingFileName);
    const std::string to = platform::osPath(newFileName);
    if (from.empty() || to.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // Names are moved, never what a link points to.
    struct stat source;
    if (::lstat(from.c_str(), &source) != 0) {
        platform::setLastErrorFromErrno(errno, from);
        return FALSE;
    }
    struct stat target;
    // Uses lstat, so a link at the target counts as existing even when it dangles.
    const bool replacing = ::lstat(to.c_str(), &target) == 0;
    if (replacing && (flags & MOVEFILE_REPLACE_EXISTING) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (replacing && S_ISDIR(target.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Only regular files have their mode adjusted; directories and links keep theirs.
    if (S_ISREG(source.st_mode)) {
        // Windows starts any file named .exe; Linux needs the execute bits,
        // and an updated program must start as the old one did.
        const mode_t mode = replacing && S_ISREG(target.st_mode)
                                ? (target.st_mode & 07777)
                                : ((endsWithExe(to) ? 0755 : 0644) & ~processUmask());
        // When nothing is replaced and the umask is 022, 'run.exe' gets 0755 and 'notes.txt' gets
        // 0644; with umask 077 they get 0700 and 0600. chmod runs only if the bits differ, and on
        // the source before the rename, so the name arrives already carrying them.
        if ((source.st_mode & 07777) != mode && ::chmod(from.c_str(), mode) != 0) {
            platform::setLastErrorFromErrno(errno, from);
            return FALSE;
        }
    }
    // Puts the data on disk before the new name exists; if the open fails, this step is skipped.
    if ((flags & MOVEFILE_WRITE_THROUGH) != 0) {
        const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        platform::setLastErrorFromErrno(errno, to);
        return FALSE;
    }
    // Makes the directory entry written by rename durable too.
    if ((flags & MOVEFILE_WRITE_THROUGH) != 0) syncDirectoryOf(to);
    return TRUE;
}

// Maps the creation disposition and access onto open flags and wraps the descriptor in a
// registered FileHandle. Share mode, security and template are ignored.
HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD /*shareMode*/,
                   SECURITY_ATTRIBUTES* /*security*/, DWORD creation, DWORD flagsAndAttributes,
                   HANDLE /*templateFile*/) {
    int creationFlags = 0;
    switch (creation) {
        case CREATE_NEW:
            // O_EXCL never follows a link: an existing name of any kind fails.
            creationFlags = O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            creationFlags = O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            creationFlags = O_CREAT;
            break;
        // Any other disposition, TRUNCATE_EXISTING included, is refused.
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // A handle must ask for reading or writing; other access rights alone are refused.
    if ((access & (GENERIC_READ | GENERIC_WRITE)) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string os = platform::osPath(fileName);
    if (os.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int osFlags = creationFlags | O_CLOEXEC;
    // A final link is then not followed: open fails with ELOOP, which is reported below as
    // ERROR_CANT_ACCESS_FILE.
    if ((flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0) osFlags |= O_NOFOLLOW;
    if ((access & GENERIC_READ) != 0 && (access & GENERIC_WRITE) != 0)
        osFlags |= O_RDWR;
    else if ((access & GENERIC_WRITE) != 0)
        osFlags |= O_WRONLY;
    else
        osFlags |= O_RDONLY;
    // New files get 0666 less the process umask, e.g. 0644 with umask 022.
    const int fd = ::open(os.c_str(), osFlags, 0666);
    if (fd < 0) {
        // EEXIST can only come from the O_EXCL of CREATE_NEW and is reported as ERROR_FILE_EXISTS.
        if (errno == ELOOP)
            SetLastError(ERROR_CANT_ACCESS_FILE);
        else if (errno == EEXIST)
            SetLastError(ERROR_FILE_EXISTS);
        else
            platform::setLastErrorFromErrno(errno, os);
        return INVALID_HANDLE_VALUE;
    }
    // The box is registered before it is returned, so every call here accepts it at once.
    auto* file = new FileHandle{fd};
    std::lock_guard<std::mutex> guard(handlesMutex);
    openHandles.insert(file);
    return file;
}

namespace {

// Windows locks belong to the handle: closing another handle of the same
// file, in the same process, leaves them alone. So do open-file-description
// locks, unlike classic fcntl locks, which any close drops. They need a
// handle opened for writing; flock, which goes with them, works on any and
// stands for the lock among handles that can only read (Windows locks on a
// handle opened for reading alone). Regions are honoured between writable
// handles; two exclusive locks of different regions of one file conflict
// through the flock, which the launcher never asks for.
BOOL fileLock(HANDLE handle, short type, bool wait, DWORD bytesLow, DWORD bytesHigh,
              const OVERLAPPED* overlapped) {
    FileHandle* file = fileHandle(handle);
    if (file == nullptr || overlapped == nullptr) {
        SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // EACCES, EAGAIN and EWOULDBLOCK mean another holder has the lock and become
    // ERROR_LOCK_VIOLATION; any other error maps through errorFromErrno.
    const auto fail = [](int error) {
        SetLastError(error == EACCES || error == EAGAIN || error == EWOULDBLOCK
                         ? ERROR_LOCK_VIOLATION
                         : platform::errorFromErrno(error));
        return FALSE;
    };
    // If F_GETFL fails, the handle is treated as read-only and locks through flock alone.
    const int mode = ::fcntl(file->fd, F_GETFL);
    const bool writable = mode >= 0 && (mode & O_ACCMODE) != O_RDONLY;
    int result;
    // Unlocking drops the OFD region first and ignores its result; only the flock result decides
    // success.
    if (type == F_UNLCK) {
        if (writable) {
            struct flock region {};
            region.l_type = F_UNLCK;
            region.l_whence = SEEK_SET;
            region.l_start = static_cast<off_t>((std::uint64_t{overlapped->OffsetHigh} << 32) |
                                                overlapped->Offset);
            // Offset and length are each joined from two DWORDs: OffsetHigh 1 with Offset 0 gives
            // start 4294967296.
            region.l_len = static_cast<off_t>((std::uint64_t{bytesHigh} << 32) | bytesLow);
            (void)::fcntl(file->fd, F_OFD_SETLK, &region);
        }
        return ::flock(file->fd, LOCK_UN) == 0 ? TRUE : fail(errno);
    }
    // The whole-file flock comes first and is retried after a signal; without wait, it fails at
    // once if another descriptor holds it.
    do {
        result = ::flock(file->fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return fail(errno);
    if (!writable) return TRUE;
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start =
        static_cast<off_t>((std::uint64_t{overlapped->OffsetHigh} << 32) | overlapped->Offset);
    // A length of 0 tells fcntl to lock to the end of the file and beyond.
    region.l_len = static_cast<off_t>((std::uint64_t{bytesHigh} << 32) | bytesLow);
    do {
        result = ::fcntl(file->fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &region);
    } while (result != 0 && errno == EINTR);
    // If the region cannot be locked, the flock is dropped so a failed call holds nothing. errno
    // is saved first because flock may overwrite it.
    if (result != 0) {
        const int error = errno;
        (void)::flock(file->fd, LOCK_UN);
        return fail(error);
    }
    return TRUE;
}

}  // namespace

// Only exclusive locks are accepted; LOCKFILE_FAIL_IMMEDIATELY turns waiting off.
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD /*reserved*/, DWORD bytesLow, DWORD bytesHigh,
                OVERLAPPED* overlapped) {
    // Shared locks are not used by the launcher.
    if ((flags & LOCKFILE_EXCLUSIVE_LOCK) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return fileLock(file, F_WRLCK, (flags & LOCKFILE_FAIL_IMMEDIATELY) == 0, bytesLow, bytesHigh,
                    overlapped);
}

// Unlocking never waits, and it releases the handle's flock whatever region is passed.
BOOL UnlockFileEx(HANDLE file, DWORD /*reserved*/, DWORD bytesLow, DWORD bytesHigh,
                  OVERLAPPED* overlapped) {
    return fileLock(file, F_UNLCK, false, bytesLow, bytesHigh, overlapped);
}

// Fills the Windows record from fstat of the descriptor. The modification time serves as both
// creation and last-write time.
BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
    FileHandle* file = fileHandle(handle);
    if (file == nullptr || information == nullptr) {
        SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat status;
    if (::fstat(file->fd, &status) != 0) {
        SetLastError(platform::errorFromErrno(errno));
        return FALSE;
    }
    // Seconds since 1970 are shifted by 11644473600 to count from 1601, then scaled to 100 ns
    // ticks: tv_sec 0 gives 116444736000000000, split into low and high halves.
    const auto fileTime = [](const timespec& time) {
        constexpr std::uint64_t EPOCH_DIFFERENCE = 11644473600ull;  // 1601 -> 1970, seconds
        const std::uint64_t ticks =
            (static_cast<std::uint64_t>(time.tv_sec) + EPOCH_DIFFERENCE) * 10000000ull +
            static_cast<std::uint64_t>(time.tv_nsec) / 100u;
        return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    };
    const bool directory = S_ISDIR(status.st_mode);
    // With no write bits, a file such as mode 0444 gets READONLY alone, since NORMAL is removed; a
    // directory gets DIRECTORY | READONLY.
    DWORD attributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // The inode stands in for the file index and st_dev, cut to 32 bits, for the volume serial, so
    // two handles of one file agree on both.
    const auto index = static_cast<std::uint64_t>(status.st_ino);
    *information = BY_HANDLE_FILE_INFORMATION{attributes,
                                              fileTime(status.st_mtim),
                                              fileTime(status.st_atim),
                                              fileTime(status.st_mtim),
                                              static_cast<DWORD>(status.st_dev),
                                              static_cast<DWORD>(size >> 32),
                                              static_cast<DWORD>(size),
                                              static_cast<DWORD>(status.st_nlink),
                                              static_cast<DWORD>(index >> 32),
                                              static_cast<DWORD>(index)};
    return TRUE;
}
