// A bounded set of worker threads sharing one first-in first-out job queue.
//
// Every pool thread runs workerMain, which takes jobs from the queue and
// waits (waitForWork) while there are none. The
// busy and idle lists only count threads: any thread takes the oldest job,
// so the thread a submission claims need not be the one that runs it. A
// thread moves from idle to busy when a submission claims it and never moves
// back; threads stay until shutdown (or a shrinking setThreadCount).
//
// Threads: configure, setThreadCount, submit and shutdown are made by the
// owner (the window thread for the Downloader); nextJob and retireThread by
// the pool's own workers. One re-entrant lock guards the lists, the queue,
// maxBusy and waitMs; the pool takes no other lock while it holds its own,
// so a caller may hold locks of its own when it submits. Jobs run without
// the pool's lock. No stop wait holds the lock: a worker needs it to get back
// to its message queue.
#pragma once

#include <atomic>
#include <list>
#include <vector>

#include "download/PoolJob.h"
#include "platform/SectionLock.h"
#include "platform/win32.h"

class WorkerThread;

class ThreadPool {
public:
    // No thread yet; maxBusy 8, waitMs 5000.
    ThreadPool();
    // shutdown(), then the lock is deleted.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // maxBusy = max, then setThreadCount(count); returns its result.
    bool configure(DWORD count, DWORD max);

    // Starts idle threads, or stops idle ones (oldest first; busy threads are
    // never stopped), until the pool holds `count` threads as far as idle
    // threads allow; raises maxBusy to `count`. A thread that fails to start
    // is simply missing. Stopping blocks the caller: each leaving thread gets
    // WTM_STOP and is waited for until it ends or waitMs passes, and is then
    // terminated. Always true.
    bool setThreadCount(DWORD count);

    // Queues a job and, while fewer than maxBusy threads are busy, claims the
    // oldest idle thread or starts a new busy one. False only when a thread
    // it had to start failed to start; the job stays queued for any thread.
    // The pool owns the job record; `argument` stays the caller's.
    bool submit(PoolJobFunction function, void* argument);

    // The idle wait's upper bound, 1 s by default: a safety net only, since
    // submissions and messages end the wait (tests: INFINITE shows that a
    // submission alone wakes a worker). Idle workers cost no CPU meanwhile.
    void setIdleWaitMs(DWORD milliseconds);

    // Stops every thread and frees every queued job unrun (arguments are not
    // touched). Posts WTM_STOP to all threads, waits until all have ended or
    // waitMs has passed, terminates the rest with WORKER_DEAD. Blocks the
    // caller for that wait; returns at once with no threads. The pool is
    // usable again afterwards; maxBusy and waitMs keep their values.
    void shutdown();
    // shutdown() that hands the arguments of the discarded jobs, in queue
    // order, to the owner of what they point to.
    void shutdown(std::vector<void*>* discardedArguments);

    // How long a shutdown or a shrinking waits for threads to end.
    void setWaitMs(DWORD milliseconds);
    DWORD getWaitMs() const;

    // Read-only views of the books, each taken under the lock.
    DWORD getMaxBusy() const;
    std::size_t busyThreadCount() const;
    std::size_t idleThreadCount() const;
    std::size_t queuedJobCount() const;
    // Thread ids of the idle list, oldest first.
    std::vector<DWORD> idleThreadIds() const;
    // How many threads this pool has terminated after a stop wait since it
    // was constructed. Such a thread is abandoned, not killed, and may still
    // be inside its job (in libcurl, for a transfer) until the process ends.
    std::size_t abandonedThreadCount() const;

    // The thread procedure of every pool thread. Loops until a stop:
    //  - WTM_STOP or WORKER_DEAD in its queue: returns WORKER_DEAD;
    //  - WTM_RUN_ONCE: runs and frees the job in lParam, hands the record in
    //    wParam to pool->retireThread, returns the job result;
    //  - WTM_RUN: runs and frees the job in lParam; returns its result if that is
    //    a stop code (WTM_STOP or WORKER_DEAD), else looks at its queue again;
    //  - any other message is dropped, and the queue looked at again at once;
    //  - an empty queue: runs pool->nextJob() if there is one (ending on a stop
    //    code as above), else waits in waitForWork.
    // A running job is never interrupted; it sees a stop request only if it
    // looks for one itself (takeStopMessage).
    static DWORD workerMain(ThreadPool* pool);

private:
    // The test that drives the workers' hooks by hand.
    friend class ThreadPoolHooks;

    // For workers: the oldest queued job, taken out of the queue and now owned
    // by the caller; null when the queue is empty or a shutdown is running.
    PoolJob* nextJob();

    // For a worker ending after a WTM_RUN_ONCE job (called on that worker):
    // takes the record out of the busy list, closes its handle and frees it.
    // Does nothing while a shutdown runs, which then owns the record.
    void retireThread(WorkerThread* thread);

    // Worker threads, when they found nothing to do: returns once a job is
    // queued, a message is in the calling thread's queue, or the idle wait
    // has passed (an upper bound; the wait ends at once on a submission).
    void waitForWork();

    // Posts WTM_STOP to each leaving thread, waits once for all of them
    // (without the lock), then terminates what still runs and frees the
    // records (with the lock).
    void stopThreads(std::list<WorkerThread*> leaving, DWORD wait);

    // Set for the duration of a shutdown. Read without the lock so that
    // workers do not queue up on it while a shutdown runs.
    std::atomic<bool> stopping{false};
    mutable CriticalSection lock;
    std::list<WorkerThread*> busyThreads GUARDED_BY(lock);
    std::list<WorkerThread*> idleThreads GUARDED_BY(lock);
    DWORD waitMs GUARDED_BY(lock) = 5000;
    DWORD maxBusy GUARDED_BY(lock) = 8;
    std::list<PoolJob*> jobs GUARDED_BY(lock);
    std::size_t abandoned GUARDED_BY(lock) = 0;
    // Signaled while jobs are queued (manual reset, set and reset under the
    // lock; waited for without it).
    HANDLE jobsQueued = nullptr;
    std::atomic<DWORD> idleWaitMs{1000};
};
