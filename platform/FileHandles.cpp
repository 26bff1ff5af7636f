// Moving files, file handles and their byte-range locks.
#include "platform/internal/FileHandles.h"

#include <fcntl.h>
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

struct FileHandle {
    int fd;
};

std::mutex handlesMutex;
std::unordered_set<FileHandle*> openHandles;

FileHandle* fileHandle(HANDLE handle) {
    auto* file = static_cast<FileHandle*>(handle);
    std::lock_guard<std::mutex> guard(handlesMutex);
    return openHandles.count(file) != 0 ? file : nullptr;
}

// The process's umask, read without changing it (umask(2) can only be read
// by setting it, which would race with other threads creating files).
mode_t processUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

bool endsWithExe(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".exe";
}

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

BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
    const std::string from = platform::osPath(existingFileName);
    const std::string to = platform::osPath(newFileName);
    if (from.empty() || to.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct stat source;
    if (::stat(from.c_str(), &source) != 0) {
        platform::setLastErrorFromErrno(errno, from);
        return FALSE;
    }
    struct stat target;
    const bool replacing = ::stat(to.c_str(), &target) == 0;
    if (replacing && (flags & MOVEFILE_REPLACE_EXISTING) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (replacing && S_ISDIR(target.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!S_ISDIR(source.st_mode)) {
        // Windows starts any file named .exe; Linux needs the execute bits,
        // and an updated program must start as the old one did.
        const mode_t mode = replacing ? (target.st_mode & 07777)
                                      : ((endsWithExe(to) ? 0755 : 0644) & ~processUmask());
        if ((source.st_mode & 07777) != mode && ::chmod(from.c_str(), mode) != 0) {
            platform::setLastErrorFromErrno(errno, from);
            return FALSE;
        }
    }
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
    if ((flags & MOVEFILE_WRITE_THROUGH) != 0) syncDirectoryOf(to);
    return TRUE;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD /*shareMode*/,
                   SECURITY_ATTRIBUTES* /*security*/, DWORD creation, DWORD /*flagsAndAttributes*/,
                   HANDLE /*templateFile*/) {
    if (creation != OPEN_ALWAYS || (access & (GENERIC_READ | GENERIC_WRITE)) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string os = platform::osPath(fileName);
    if (os.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int osFlags = O_CREAT | O_CLOEXEC;
    if ((access & GENERIC_READ) != 0 && (access & GENERIC_WRITE) != 0)
        osFlags |= O_RDWR;
    else if ((access & GENERIC_WRITE) != 0)
        osFlags |= O_WRONLY;
    else
        osFlags |= O_RDONLY;
    const int fd = ::open(os.c_str(), osFlags, 0666);
    if (fd < 0) {
        platform::setLastErrorFromErrno(errno, os);
        return INVALID_HANDLE_VALUE;
    }
    auto* file = new FileHandle{fd};
    std::lock_guard<std::mutex> guard(handlesMutex);
    openHandles.insert(file);
    return file;
}

namespace {

BOOL fileLock(HANDLE handle, short type, bool wait, DWORD bytesLow, DWORD bytesHigh,
              const OVERLAPPED* overlapped) {
    FileHandle* file = fileHandle(handle);
    if (file == nullptr || overlapped == nullptr) {
        SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start =
        static_cast<off_t>((std::uint64_t{overlapped->OffsetHigh} << 32) | overlapped->Offset);
    region.l_len = static_cast<off_t>((std::uint64_t{bytesHigh} << 32) | bytesLow);
    int result;
    do {
        result = ::fcntl(file->fd, wait ? F_SETLKW : F_SETLK, &region);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        SetLastError(errno == EACCES || errno == EAGAIN ? ERROR_LOCK_VIOLATION
                                                        : platform::errorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

}  // namespace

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

BOOL UnlockFileEx(HANDLE file, DWORD /*reserved*/, DWORD bytesLow, DWORD bytesHigh,
                  OVERLAPPED* overlapped) {
    return fileLock(file, F_UNLCK, false, bytesLow, bytesHigh, overlapped);
}
