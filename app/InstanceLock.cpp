#include "app/InstanceLock.h"

#include "transfer/Paths.h"

bool InstanceLock::acquire(const std::string& lockPath) {
    release();
    ensureDirectory(lockPath);
    file = CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    // A read-only lock file (a player without the rights to change it) still
    // locks: LockFileEx needs no more than reading.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        file = CreateFileA(lockPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;  // see the header: no lock possible
    OVERLAPPED region{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region))
        return true;
    const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
    (void)CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    return !held;
}

void InstanceLock::release() {
    if (file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED region{};
    (void)UnlockFileEx(file, 0, 1, 0, &region);  // closing releases it as well
    (void)CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
}
