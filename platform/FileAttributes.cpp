#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <string>

#include "platform/internal/Errors.h"
#include "platform/internal/Paths.h"
#include "platform/kernel.h"

namespace {

constexpr mode_t WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;

// 100-nanosecond intervals since 1601-01-01, the FILETIME epoch.
FILETIME fileTime(const timespec& time) {
    constexpr std::uint64_t EPOCH_DIFFERENCE = 11644473600ull;  // 1601 -> 1970, seconds
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.tv_sec) + EPOCH_DIFFERENCE) * 10000000ull +
        static_cast<std::uint64_t>(time.tv_nsec) / 100u;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool statPath(LPCSTR fileName, std::string& os, struct stat& status) {
    os = platform::osPath(fileName);
    if (os.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // As Windows does with a reparse point, a link is not followed.
    if (::lstat(os.c_str(), &status) != 0) {
        platform::setLastErrorFromErrno(errno, os);
        return false;
    }
    return true;
}

}  // namespace

void GetSystemTimeAsFileTime(FILETIME* time) {
    if (time == nullptr) return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    *time = fileTime(now);
}

BOOL GetFileAttributesExA(LPCSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
    if (level != GetFileExInfoStandard || info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string os;
    struct stat status;
    if (!statPath(fileName, os, status)) return FALSE;

    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    const bool directory = S_ISDIR(status.st_mode);
    const bool link = S_ISLNK(status.st_mode);
    const bool readOnly = (status.st_mode & WRITE_BITS) == 0;
    if (link)
        data->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
    else if (directory)
        data->dwFileAttributes =
            FILE_ATTRIBUTE_DIRECTORY | (readOnly ? FILE_ATTRIBUTE_READONLY : 0);
    else
        data->dwFileAttributes = readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    // Linux keeps no creation time that stat reports; the last change is the
    // nearest stand-in.
    data->ftCreationTime = fileTime(status.st_mtim);
    data->ftLastAccessTime = fileTime(status.st_atim);
    data->ftLastWriteTime = fileTime(status.st_mtim);
    const auto size = directory || link ? 0u : static_cast<std::uint64_t>(status.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes) {
    std::string os;
    struct stat status;
    if (!statPath(fileName, os, status)) return FALSE;
    // A link has no mode of its own here, and what it points to is not
    // this file's to change.
    if (S_ISLNK(status.st_mode)) return TRUE;
    // Only the read-only mark has a Linux counterpart (the write bits); hidden,
    // archive and normal are accepted and leave nothing behind.
    mode_t mode = status.st_mode & 07777;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        mode &= ~WRITE_BITS;
    else if ((mode & WRITE_BITS) == 0)
        mode |= S_IWUSR;
    if (mode != (status.st_mode & 07777) && ::chmod(os.c_str(), mode) != 0) {
        platform::setLastErrorFromErrno(errno, os);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR pathName, SECURITY_ATTRIBUTES* /*security*/) {
    const std::string os = platform::osPath(pathName);
    if (os.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (::mkdir(os.c_str(), 0777) != 0) {
        // Windows reports a missing parent as a missing path, never as a
        // missing file.
        if (errno == ENOENT || errno == ENOTDIR)
            SetLastError(ERROR_PATH_NOT_FOUND);
        else
            platform::setLastErrorFromErrno(errno, os);
        return FALSE;
    }
    return TRUE;
}
