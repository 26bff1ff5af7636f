// One pool thread: the record the pool keeps for it (the loop every pool
// thread runs is ThreadPool::workerMain).
//
// The pool is the only code that starts, posts to and stops workers, and it
// does so under its own lock; the worker touches its own record only when it
// retires itself after a WTM_RUN_ONCE job. Cancellation reaches a worker only
// through its thread message queue (transfer/ThreadMessages.h).
#pragma once

#include "platform/win32.h"

class ThreadPool;

// Heap record, owned by the pool. A new record holds no thread (null handle,
// id 0); `start` attaches one.
class WorkerThread {
public:
    WorkerThread() = default;
    // Stops a thread the record still holds: posts WTM_STOP, waits for the
    // thread to end (at most 5000 ms, dispatching nothing), terminates it with
    // WORKER_DEAD if it still runs, and closes the handle. Blocks the caller
    // for that wait. Pool records arrive here with their handle already
    // closed, so for them this does nothing.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts a thread that runs ThreadPool::workerMain(pool) and attaches it to this
    // record, which must hold no thread. Handle and id are set before the
    // thread runs. False when the thread cannot be created; the caller then
    // frees the record.
    bool start(ThreadPool* pool);

    // Posts one thread message to the record's thread; any thread may call.
    // False for a record without thread, for a thread that has ended, and
    // for a failure other than a missing queue. While the new thread has not
    // made its queue yet it retries every millisecond, 100 attempts at most;
    // when all of them fail it still answers true.
    bool post(UINT message, WPARAM wParam, LPARAM lParam);

    // After a stop wait: a thread that still runs is terminated with exit
    // code WORKER_DEAD. On Linux that abandons it: it parks at its next
    // platform call and never returns to its loop. Nothing to do without a
    // handle. The handle stays open. True when it terminated the thread.
    bool terminateIfRunning();

    // Closes the handle, if any, and clears handle and id.
    void closeHandle();

    HANDLE handle() const { return threadHandle; }
    DWORD id() const { return threadId; }

private:
    HANDLE threadHandle = nullptr;
    DWORD threadId = 0;
};
