// A CRITICAL_SECTION as an object that owns it, and the one way the rest of
// the launcher holds one: a SectionLock for the length of a scope.
//
// The fields a section guards are marked GUARDED_BY(section) where they are
// declared. Under clang the marks are its thread-safety attributes and
// -Wthread-safety checks them; under GCC they are empty.
#pragma once

#include "platform/win32.h"

#if defined(__clang__)
#define LAUNCHER_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define LAUNCHER_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(name) LAUNCHER_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY LAUNCHER_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(section) LAUNCHER_THREAD_ATTRIBUTE(guarded_by(section))
#define PT_GUARDED_BY(section) LAUNCHER_THREAD_ATTRIBUTE(pt_guarded_by(section))
#define ACQUIRE(...) LAUNCHER_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) LAUNCHER_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define REQUIRES(...) LAUNCHER_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) LAUNCHER_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS LAUNCHER_THREAD_ATTRIBUTE(no_thread_safety_analysis)

class CAPABILITY("critical section") CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section); }
    ~CriticalSection() { DeleteCriticalSection(&section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // For the rare pair that cannot be one scope (libcurl's lock and unlock
    // callbacks); everything else takes a SectionLock.
    void enter() ACQUIRE() { EnterCriticalSection(&section); }
    void leave() RELEASE() { LeaveCriticalSection(&section); }

private:
    CRITICAL_SECTION section;
};

// Holds `section` from construction to destruction.
class SCOPED_CAPABILITY SectionLock {
public:
    explicit SectionLock(CriticalSection& section) ACQUIRE(section) : held(section) {
        held.enter();
    }
    ~SectionLock() RELEASE() { held.leave(); }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;

private:
    CriticalSection& held;
};
