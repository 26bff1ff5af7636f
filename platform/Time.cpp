/*
 * Supplies the tick count, sleeping and the local time. GetTickCount reads a source that
 * setTickCountSource can replace, and otherwise falls back to the monotonic clock in milliseconds
 * cut down to 32 bits. Sleep checks for termination first, yields for 0, sleeps forever for
 * INFINITE, and otherwise sleeps the full period even across signal interruptions. GetLocalTime
 * fills a SYSTEMTIME from the realtime clock in the local time zone.
 */
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "platform/internal/Park.h"
#include "platform/kernel.h"
#include "platform/testing.h"

namespace {

// Null selects the monotonic clock. The pointer is atomic so that the source can be swapped while
// other threads read it.
std::atomic<DWORD (*)()> tickCountSource{nullptr};

DWORD monotonicMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    // Truncation drops all but the low 32 bits, so the value restarts from 0 about every 49.7
    // days.
    return static_cast<DWORD>(milliseconds);  // wraps like the Windows tick count
}

}  // namespace

void setTickCountSource(DWORD (*source)()) { tickCountSource.store(source); }

DWORD GetTickCount() {
    DWORD (*source)() = tickCountSource.load();
    return source != nullptr ? source() : monotonicMilliseconds();
}

void Sleep(DWORD milliseconds) {
    platform::parkIfTerminated();
    if (milliseconds == 0) {
        sched_yield();  // gives up the rest of the time slice, as Sleep(0) does
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) {
            timespec day{86400, 0};
            nanosleep(&day, nullptr);
        }
    }
    // 1500 ms becomes 1 s and 500000000 ns.
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept remainder back into remaining, so an interrupting signal does
    // not shorten the sleep.
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
    }
}

void GetLocalTime(SYSTEMTIME* time) {
    if (time == nullptr) return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    time->wYear = static_cast<WORD>(local.tm_year + 1900);
    time->wMonth = static_cast<WORD>(local.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time->wDay = static_cast<WORD>(local.tm_mday);
    time->wHour = static_cast<WORD>(local.tm_hour);
    time->wMinute = static_cast<WORD>(local.tm_min);
    time->wSecond = static_cast<WORD>(local.tm_sec);
    // Taken from the same clock reading as the other fields, so they agree.
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}
