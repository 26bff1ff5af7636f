#include "download/ThreadPool.h"

#include <algorithm>
#include <iterator>

#include "download/WorkerThread.h"
#include "transfer/Messages.h"
#include "transfer/ThreadMessages.h"

namespace {

// The worker owns a job it has taken, so it frees it here; the argument is
// the job's business.
DWORD runJob(PoolJob* job) {
    const DWORD result = job->function(job->argument);
    delete job;
    return result;
}

}  // namespace

ThreadPool::ThreadPool() { jobsQueued = CreateEventA(nullptr, TRUE, FALSE, nullptr); }

ThreadPool::~ThreadPool() {
    shutdown();
    busyThreads.clear();
    idleThreads.clear();
    jobs.clear();
    // A worker abandoned in its wait is parked there and never looks again.
    (void)CloseHandle(jobsQueued);
}

void ThreadPool::waitForWork() {
    // A submission sets the event, a posted message (WTM_STOP, WTM_RUN) ends
    // the wait as input; neither waits for the upper bound.
    (void)MsgWaitForMultipleObjects(1, &jobsQueued, FALSE, idleWaitMs.load(), QS_ALLINPUT);
}

void ThreadPool::setIdleWaitMs(DWORD milliseconds) { idleWaitMs.store(milliseconds); }

bool ThreadPool::configure(DWORD count, DWORD max) {
    {
        SectionLock held(lock);
        maxBusy = max;
    }
    // Not under the lock: a shrinking setThreadCount must be able to let go
    // of it while it waits for the leaving threads.
    return setThreadCount(count);
}

bool ThreadPool::setThreadCount(DWORD count) {
    std::list<WorkerThread*> leaving;
    DWORD wait = 0;
    {
        SectionLock held(lock);
        const std::size_t total = busyThreads.size() + idleThreads.size();
        if (count < total) {
            const std::size_t k = std::min<std::size_t>(total - count, idleThreads.size());
            leaving.splice(leaving.end(), idleThreads, idleThreads.begin(),
                           std::next(idleThreads.begin(), static_cast<std::ptrdiff_t>(k)));
        } else {
            for (std::size_t i = total; i < count; ++i) {
                auto* thread = new WorkerThread;
                if (thread->start(this)) {
                    idleThreads.push_back(thread);
                } else {
                    delete thread;  // the attempt still counts: the pool holds one fewer
                }
            }
        }
        if (count > maxBusy) maxBusy = count;
        wait = waitMs;
    }
    // Oldest first, one at a time.
    while (!leaving.empty()) {
        std::list<WorkerThread*> one;
        one.splice(one.end(), leaving, leaving.begin());
        stopThreads(std::move(one), wait);
    }
    return true;
}

bool ThreadPool::submit(PoolJobFunction function, void* argument) {
    auto* job = new PoolJob{function, argument};
    SectionLock held(lock);
    jobs.push_back(job);
    (void)SetEvent(jobsQueued);  // wakes every idle worker at once
    if (busyThreads.size() >= maxBusy) return true;
    if (!idleThreads.empty()) {
        busyThreads.splice(busyThreads.end(), idleThreads, idleThreads.begin());
        return true;
    }
    auto* thread = new WorkerThread;
    if (!thread->start(this)) {
        delete thread;
        return false;  // the job stays queued for any thread that polls
    }
    busyThreads.push_back(thread);
    return true;
}

PoolJob* ThreadPool::nextJob() {
    if (stopping.load()) return nullptr;
    SectionLock held(lock);
    // Checked again: a shutdown may have started while this worker waited
    // for the lock, and its jobs are no longer to be handed out.
    if (stopping.load() || jobs.empty()) return nullptr;
    PoolJob* job = jobs.front();
    jobs.pop_front();
    if (jobs.empty()) (void)ResetEvent(jobsQueued);
    return job;
}

void ThreadPool::retireThread(WorkerThread* thread) {
    if (stopping.load()) return;
    {
        SectionLock held(lock);
        // A shutdown that started meanwhile has taken the record into its own
        // books and will close and free it.
        if (stopping.load()) return;
        auto it = std::find(busyThreads.begin(), busyThreads.end(), thread);
        if (it != busyThreads.end()) busyThreads.erase(it);
    }
    thread->closeHandle();
    delete thread;  // finds no handle: nothing more happens
}

void ThreadPool::shutdown() { shutdown(nullptr); }

void ThreadPool::shutdown(std::vector<void*>* discardedArguments) {
    stopping.store(true);
    std::list<WorkerThread*> leaving;
    std::list<PoolJob*> discarded;
    DWORD wait = 0;
    {
        SectionLock held(lock);
        busyThreads.splice(busyThreads.end(), idleThreads);
        leaving.swap(busyThreads);
        // Nothing hands these out while stopping is set; a job submitted
        // during the wait is not ours to discard and runs afterwards.
        discarded.swap(jobs);
        (void)ResetEvent(jobsQueued);
        wait = waitMs;
    }
    stopThreads(std::move(leaving), wait);
    {
        SectionLock held(lock);
        for (PoolJob* job : discarded) {
            // Never run; the argument goes back to the owner, if it asked.
            if (discardedArguments) discardedArguments->push_back(job->argument);
            delete job;
        }
        stopping.store(false);
    }
}

void ThreadPool::stopThreads(std::list<WorkerThread*> leaving, DWORD wait) {
    std::vector<HANDLE> handles;
    handles.reserve(leaving.size());
    for (WorkerThread* thread : leaving) {
        if (!thread->handle()) continue;
        (void)ResumeThread(thread->handle());
        (void)thread->post(WTM_STOP, 0, 0);
        handles.push_back(thread->handle());
    }
    // Without the pool's lock: a worker blocked on it could not reach its
    // queue, would never see the stop and would be terminated at the
    // time-out. The wait is for the threads alone: one that also took input
    // (MsgWaitForMultipleObjects with wait-all) would run out its time-out
    // whenever no message came, at every exit.
    if (!handles.empty())
        (void)WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE,
                                     wait);
    // Under the lock, so that a thread terminated now cannot be inside the
    // pool's lock: abandoned there, it would hold the lock for good.
    SectionLock held(lock);
    for (WorkerThread* thread : leaving) {
        if (thread->terminateIfRunning()) ++abandoned;
        thread->closeHandle();
        delete thread;
    }
}

void ThreadPool::setWaitMs(DWORD milliseconds) {
    SectionLock held(lock);
    waitMs = milliseconds;
}

DWORD ThreadPool::getWaitMs() const {
    SectionLock held(lock);
    return waitMs;
}

DWORD ThreadPool::getMaxBusy() const {
    SectionLock held(lock);
    return maxBusy;
}

std::size_t ThreadPool::busyThreadCount() const {
    SectionLock held(lock);
    return busyThreads.size();
}

std::size_t ThreadPool::idleThreadCount() const {
    SectionLock held(lock);
    return idleThreads.size();
}

std::size_t ThreadPool::queuedJobCount() const {
    SectionLock held(lock);
    return jobs.size();
}

std::size_t ThreadPool::abandonedThreadCount() const {
    SectionLock held(lock);
    return abandoned;
}

std::vector<DWORD> ThreadPool::idleThreadIds() const {
    SectionLock held(lock);
    std::vector<DWORD> ids;
    for (const WorkerThread* thread : idleThreads) ids.push_back(thread->id());
    return ids;
}

// A worker that was terminated while in a job is abandoned, not killed: when
// the job returns, the worker goes on until its next platform call, where it
// parks for good. Its pool and its record may be freed by then, so after a
// job every path makes a platform call before it touches either again.
DWORD ThreadPool::workerMain(ThreadPool* pool) {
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
