#include "download/WorkerThread.h"

#include "download/PoolJob.h"
#include "download/ThreadPool.h"
#include "transfer/ThreadMessages.h"

namespace {

constexpr int POST_ATTEMPTS = 100;
constexpr DWORD RECORD_STOP_WAIT_MS = 5000;

unsigned THREAD_CALL threadEntry(void* pool) { return workerMain(static_cast<ThreadPool*>(pool)); }

// The worker owns a job it has taken, so it frees it here; the argument is
// the job's business.
DWORD runJob(PoolJob* job) {
    const DWORD result = job->function(job->argument);
    delete job;
    return result;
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
    if (!threadHandle) return false;
    (void)ResumeThread(threadHandle);
    return true;
}

bool WorkerThread::post(UINT message, WPARAM wParam, LPARAM lParam) {
    if (threadId == 0 || !threadHandle) return false;
    DWORD exitCode = 0;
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
    threadHandle = nullptr;
    threadId = 0;
}

// A worker that was terminated while in a job is abandoned, not killed: when
// the job returns, the worker goes on until its next platform call, where it
// parks for good. Its pool and its record may be freed by then, so after a
// job every path makes a platform call before it touches either again.
DWORD workerMain(ThreadPool* pool) {
    for (;;) {
        MSG msg{};
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            switch (msg.message) {
                case WTM_STOP:
                case WORKER_DEAD:
                    return WORKER_DEAD;
                case WTM_RUN_ONCE: {
                    const DWORD result = runJob(reinterpret_cast<PoolJob*>(msg.lParam));
                    (void)GetCurrentThreadId();  // the parking point, see above
                    pool->retireThread(reinterpret_cast<WorkerThread*>(msg.wParam));
                    return result;
                }
                case WTM_RUN: {
                    const DWORD result = runJob(reinterpret_cast<PoolJob*>(msg.lParam));
                    if (isStopMessage(result)) return result;
                    continue;  // PeekMessageA comes first
                }
                default:
                    continue;  // not ours: dropped, no pause
            }
        }
        if (PoolJob* job = pool->nextJob()) {
            const DWORD result = runJob(job);
            if (isStopMessage(result)) return result;
            (void)GetCurrentThreadId();  // the parking point after a pool job
            continue;                    // more work may be queued: no wait before looking
        }
        pool->waitForWork();
    }
}
