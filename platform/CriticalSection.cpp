// Critical sections: recursive mutexes, as Windows' are re-entrant.

#include <mutex>

#include "platform/internal/Registry.h"
#include "platform/kernel.h"

namespace {

std::recursive_mutex* mutexOf(CRITICAL_SECTION* section) {
    return static_cast<std::recursive_mutex*>(section->impl);
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    platform::parkIfTerminated();
    section->impl = new std::recursive_mutex;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    platform::parkIfTerminated();
    std::recursive_mutex* mutex = mutexOf(section);
    mutex->lock();
    // Terminated while it waited: the owner may be about to free what this
    // section guards, so the thread must not go on, and must not keep the
    // section either.
    if (platform::currentThreadTerminated()) {
        mutex->unlock();
        platform::parkIfTerminated();
    }
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    // A terminated thread gives the section back before it parks: nobody
    // could ever take it again otherwise.
    mutexOf(section)->unlock();
    platform::parkIfTerminated();
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    platform::parkIfTerminated();
    delete mutexOf(section);
    section->impl = nullptr;
}
