// One launcher per installation. Two launchers updating one directory at
// once would resume from each other's growing data files and replace each
// other's files; the second one started (a double click) must stand back.
//
// The lock is an exclusive byte-range lock on a file under data\, held from
// before the application object is made until just before the launcher
// ends or starts itself again. It belongs to its handle: it is released when
// the process ends however it ends, never because some other handle of the
// file was opened and closed, and programs the launcher starts (the hall)
// never inherit it. A lock file the player may only read locks all the
// same. Window's thread only.
#pragma once

#include <string>

#include "platform/win32.h"

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock() { release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock on `lockPath` (its directory is made when missing).
    // False only when another process holds it. When the file cannot be
    // opened at all the launcher goes on without the lock: such an
    // installation cannot be updated by anyone, and the run says so.
    bool acquire(const std::string& lockPath);
    // Gives the lock up; nothing when it is not held.
    void release();

private:
    HANDLE file = INVALID_HANDLE_VALUE;
};
