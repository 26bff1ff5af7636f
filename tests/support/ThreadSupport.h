// Threads for the platform tests, started the way the launcher starts its
// workers (_beginthreadex), and a queue that starts empty.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/win32.h"

namespace platformtest {

inline unsigned runThreadBody(void* argument) {
    // Owned by the thread: a thread that is terminated and parks keeps it.
    std::unique_ptr<std::function<unsigned()>> body(
        static_cast<std::function<unsigned()>*>(argument));
    return (*body)();
}

// Starts `body` on a new thread; the id goes to *id when given.
inline HANDLE startThread(std::function<unsigned()> body, unsigned flags = 0,
                          unsigned* id = nullptr) {
    auto* argument = new std::function<unsigned()>(std::move(body));
    unsigned threadId = 0;
    const auto handle = _beginthreadex(nullptr, 0, runThreadBody, argument, flags, &threadId);
    if (handle == 0) delete argument;
    if (id != nullptr) *id = threadId;
    return reinterpret_cast<HANDLE>(handle);
}

// Waits for the thread (at most `limit`), closes its handle and returns its
// exit code (STILL_ACTIVE if it did not end in time).
inline DWORD joinThread(HANDLE thread, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    WaitForSingleObject(thread, static_cast<DWORD>(limit.count()));
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code;
}

// Empties the calling thread's queue (and gives the thread one).
inline void drainQueue() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

}  // namespace platformtest
