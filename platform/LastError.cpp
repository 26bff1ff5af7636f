#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/internal/Errors.h"
#include "platform/kernel.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;
// A path that was not found, whose error (file or path not found) is told
// apart only when someone asks: most callers of a failed look never do, and
// telling costs a look at the parent folder.
thread_local bool missingPending = false;
thread_local std::string missingPath;

}  // namespace

DWORD GetLastError() {
    if (missingPending) {
        missingPending = false;
        const int saved = errno;
        lastError = platform::missingPathError(missingPath);
        errno = saved;
    }
    return lastError;
}

void SetLastError(DWORD code) {
    missingPending = false;
    lastError = code;
}

namespace platform {

DWORD errorFromErrno(int error) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EAGAIN:
        case EDEADLK:
            return ERROR_LOCK_VIOLATION;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

DWORD missingPathError(const std::string& osPath) {
    std::string parent = osPath;
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    const auto slash = parent.rfind('/');
    if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;  // relative to the cwd
    parent.resize(slash == 0 ? 1 : slash);
    struct stat status;
    if (::stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

void setLastErrorFromErrno(int error, const std::string& osPath) {
    if (error == ENOENT || error == ENOTDIR) {
        missingPath = osPath;
        missingPending = true;
        return;
    }
    SetLastError(errorFromErrno(error));
}

}  // namespace platform
