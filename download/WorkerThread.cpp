/*
 * Keeps the record of one pool thread and the calls that drive it. start creates the thread
 * suspended, fills in handle and id, then resumes it into ThreadPool::workerMain. post is how stop
 * and work messages reach the thread. terminateIfRunning and closeHandle end the thread's life,
 * and the destructor does both for a record that still holds a running thread.
 */
#include "download/WorkerThread.h"

#include "download/PoolJob.h"
#include "download/ThreadPool.h"
#include "transfer/Messages.h"
#include "transfer/ThreadMessages.h"

namespace {

// Each failed attempt sleeps 1 ms, so post keeps retrying for at least about 100 ms while the new
// thread has no queue.
constexpr int POST_ATTEMPTS = 100;
constexpr DWORD RECORD_STOP_WAIT_MS = 5000;

unsigned THREAD_CALL threadEntry(void* pool) {
    return ThreadPool::workerMain(static_cast<ThreadPool*>(pool));
}

}  // namespace

WorkerThread::~WorkerThread() {
    if (!threadHandle) return;
    (void)post(WTM_STOP, 0, 0);  // a thread that has ended takes nothing
    (void)WaitForSingleObject(threadHandle, RECORD_STOP_WAIT_MS);
    (void)terminateIfRunning();
    closeHandle();
}

bool WorkerThread::start(ThreadPool* pool) {
    // Created suspended so that handle and id are in the record before the
    // thread can run.
    unsigned id = 0;
    const std::uintptr_t handle =
        _beginthreadex(nullptr, 0, &threadEntry, pool, CREATE_SUSPENDED, &id);
    threadId = id;
    threadHandle = reinterpret_cast<HANDLE>(handle);
    // The record keeps the null handle, so post and terminateIfRunning refuse it and the caller
    // frees it.
    if (!threadHandle) return false;
    (void)ResumeThread(threadHandle);
    return true;
}

bool WorkerThread::post(UINT message, WPARAM wParam, LPARAM lParam) {
    if (threadId == 0 || !threadHandle) return false;
    DWORD exitCode = 0;
    // Checking the exit code first keeps a thread that has ended from using up all 100 retries,
    // since its id is also refused as invalid.
    if (!GetExitCodeThread(threadHandle, &exitCode) || exitCode != STILL_ACTIVE) return false;
    for (int attempt = 0; attempt < POST_ATTEMPTS; ++attempt) {
        if (PostThreadMessageA(threadId, message, wParam, lParam)) return true;
        // A new thread has no queue until its first PeekMessageA.
        if (GetLastError() != ERROR_INVALID_THREAD_ID) return false;
        Sleep(1);
    }
    return true;
}

bool WorkerThread::terminateIfRunning() {
    if (!threadHandle) return false;
    DWORD exitCode = 0;
    if (!GetExitCodeThread(threadHandle, &exitCode) || exitCode != STILL_ACTIVE) return false;
    return TerminateThread(threadHandle, WORKER_DEAD) != 0;
}

void WorkerThread::closeHandle() {
    if (!threadHandle) return;
    (void)CloseHandle(threadHandle);
    // Clearing the id as well makes a later post return false at once.
    threadHandle = nullptr;
    threadId = 0;
}
