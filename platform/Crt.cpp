#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/internal/Errors.h"
#include "platform/internal/FileHandles.h"
#include "platform/internal/Paths.h"
#include "platform/kernel.h"

namespace {

// True when another process holds a write lock on any byte of
// [position, position + bytes) of the stream's file. F_GETLK never reports
// the caller's own locks, which matches Windows, where a process may read
// what it has locked itself.
bool lockedByAnotherProcess(std::FILE* stream, std::size_t bytes) {
    const off_t position = ::ftello(stream);
    if (position < 0) return false;
    struct flock probe {};
    probe.l_type = F_RDLCK;  // conflicts with write locks only
    probe.l_whence = SEEK_SET;
    probe.l_start = position;
    probe.l_len = static_cast<off_t>(bytes);
    if (::fcntl(::fileno(stream), F_GETLK, &probe) != 0) return false;
    return probe.l_type == F_WRLCK;
}

int osOpenFlags(int flags) {
    int os = O_CLOEXEC;
    switch (flags & (crt::_O_WRONLY | crt::_O_RDWR)) {
        case crt::_O_WRONLY:
            os |= O_WRONLY;
            break;
        case crt::_O_RDWR:
            os |= O_RDWR;
            break;
        default:
            os |= O_RDONLY;
            break;
    }
    if (flags & crt::_O_APPEND) os |= O_APPEND;
    if (flags & crt::_O_CREAT) os |= O_CREAT;
    if (flags & crt::_O_TRUNC) os |= O_TRUNC;
    return os;  // _O_BINARY: Linux has no text mode
}

}  // namespace

namespace crt {

std::FILE* fopen(const char* path, const char* mode) {
    const std::string os = platform::osPath(path);
    // Close-on-exec: a program started through the shell inherits no runtime
    // files on Windows either.
    const std::string osMode = std::string(mode != nullptr ? mode : "") + "e";
    std::FILE* file = std::fopen(os.c_str(), osMode.c_str());
    if (file == nullptr) platform::setLastErrorFromErrno(errno, os);
    return file;
}

std::size_t fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
    const std::size_t bytes = size * count;
    if (bytes > 0 && lockedByAnotherProcess(stream, bytes)) {
        SetLastError(ERROR_LOCK_VIOLATION);
        return 0;
    }
    return std::fread(buffer, size, count, stream);
}

std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
    return std::fwrite(buffer, size, count, stream);
}

int fseek(std::FILE* stream, long offset, int origin) { return std::fseek(stream, offset, origin); }

long ftell(std::FILE* stream) { return std::ftell(stream); }

int _fseeki64(std::FILE* stream, std::int64_t offset, int origin) {
    return ::fseeko(stream, static_cast<off_t>(offset), origin);
}

std::int64_t _ftelli64(std::FILE* stream) { return ::ftello(stream); }

int fclose(std::FILE* stream) { return std::fclose(stream); }

int fflush(std::FILE* stream) { return std::fflush(stream); }

int setvbuf(std::FILE* stream, char* buffer, int mode, std::size_t size) {
    return std::setvbuf(stream, buffer, mode, size);
}

int _open(const char* path, int flags, int mode) {
    const std::string os = platform::osPath(path);
    // The runtime's _S_IWRITE (0x80) is the owner write bit; without it a
    // created file is read-only. No mode at all means an ordinary file.
    const mode_t osMode = mode == 0 || (mode & 0x80) != 0 ? 0666 : 0444;
    const int fd = ::open(os.c_str(), osOpenFlags(flags), osMode);
    if (fd < 0) platform::setLastErrorFromErrno(errno, os);
    return fd;
}

int _fstat(int fd, _stat* status) {
    struct stat os;
    if (status == nullptr || ::fstat(fd, &os) != 0) return -1;
    // Aggregate initialisation: st_mtime is a macro in this file.
    *status = _stat{static_cast<std::uint32_t>(os.st_mode), static_cast<std::int32_t>(os.st_size),
                    static_cast<std::int64_t>(os.st_mtim.tv_sec)};
    return 0;
}

int _close(int fd) { return ::close(fd); }

int _open_osfhandle(std::intptr_t handle, int /*flags*/) {
    const int fd = platform::releaseFileHandle(reinterpret_cast<HANDLE>(handle));
    if (fd < 0) SetLastError(ERROR_INVALID_HANDLE);
    return fd;
}

std::FILE* _fdopen(int fd, const char* mode) { return ::fdopen(fd, mode); }

int rename(const char* oldPath, const char* newPath) {
    const std::string from = platform::osPath(oldPath);
    const std::string to = platform::osPath(newPath);
    const int result = std::rename(from.c_str(), to.c_str());
    if (result != 0) platform::setLastErrorFromErrno(errno, from);
    return result;
}

int remove(const char* path) {
    const std::string os = platform::osPath(path);
    // The runtime's remove deletes files (and links) only, never a folder.
    const int result = ::unlink(os.c_str());
    if (result != 0) platform::setLastErrorFromErrno(errno, os);
    return result;
}

}  // namespace crt
