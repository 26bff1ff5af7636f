// Threads: the registry, thread records and ids, _beginthreadex, handles,
// waits, termination and parking.

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>

#include "platform/internal/Display.h"
#include "platform/internal/FileHandles.h"
#include "platform/internal/Registry.h"
#include "platform/kernel.h"
#include "platform/testing.h"

namespace platform {

namespace {

// Declared ahead of its definition because CurrentThread's destructor calls it.
void finishThread(const std::shared_ptr<ThreadRecord>& thread, DWORD exitCode);

// Owns the calling thread's record. For threads that the platform did not
// start, the end of the thread (its thread_local destruction) ends the record.
struct CurrentThread {
    // Set by threadEntry for threads started through _beginthreadex, or on first use by
    // currentThread for any other thread. The shared_ptr keeps the record alive for as long as the
    // thread runs, even after the registry has erased its entry.
    std::shared_ptr<ThreadRecord> record;
    ~CurrentThread() {
        // For a thread that already finished through threadEntry or was terminated, this call does
        // nothing: endThreadLocked returns at once when ended is set, so the earlier exit code
        // stays.
        if (record) finishThread(record, 0);
    }
};

thread_local CurrentThread current;

// Caller holds r.mutex. Ids step by 4 from nextThreadId and skip 0 and any id still in the map;
// e.g. with nextThreadId at 8 and 8 still live, the record gets 12 and nextThreadId becomes 16.
// When DWORD arithmetic wraps, 0 is skipped too.
std::shared_ptr<ThreadRecord> newThreadRecordLocked(Registry& r) {
    DWORD id = r.nextThreadId;
    while (id == 0 || r.threads.count(id) != 0) id += 4;
    r.nextThreadId = id + 4;
    auto record = std::make_shared<ThreadRecord>(id);
    r.threads.emplace(id, record);
    return record;
}

// Takes r.mutex itself, so the caller must not hold it. Display windows are destroyed only after
// the lock is released, so the display is not called under the registry mutex.
void finishThread(const std::shared_ptr<ThreadRecord>& thread, DWORD exitCode) {
    Registry& r = registry();
    std::vector<HWND> destroyed;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // A terminated thread has ended already: its code stays.
        endThreadLocked(r, *thread, exitCode, destroyed);
    }
    forgetDisplayWindows(destroyed);
}

// Allocated by _beginthreadex and handed to pthread_create. threadEntry takes ownership;
// _beginthreadex deletes it itself only when pthread_create fails.
struct StartBlock {
    std::shared_ptr<ThreadRecord> thread;
    unsigned (*start)(void*);
    void* argument;
};

void* threadEntry(void* raw) {
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(raw));
    // Installed first, so that currentThread and parkIfTerminated on this thread see the
    // platform's record and do not create a second one.
    current.record = block->thread;
    ThreadRecord& self = *block->thread;
    Registry& r = registry();
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        // Held here while the suspend count is above zero; ResumeThread notifies wake when the
        // count reaches 0, and endThreadLocked notifies it when the thread is terminated.
        self.wake.wait(lock, [&] { return self.suspendCount == 0 || self.ended; });
        // The CurrentThread destructor still runs on return, and its finishThread call does
        // nothing because ended is set.
        if (self.ended) return nullptr;  // terminated before it ever ran
    }
    // Runs without the mutex; its return value becomes the exit code that GetExitCodeThread
    // reports.
    const unsigned code = block->start(block->argument);
    finishThread(block->thread, code);
    return nullptr;
}

// The handle is dereferenced only after it is found in r.handles, so a closed or unknown handle
// yields null. The shared_ptr copy keeps the record usable even if another thread closes the
// handle meanwhile.
std::shared_ptr<ThreadRecord> threadFromHandleLocked(Registry& r, HANDLE handle) {
    auto* threadHandle = static_cast<ThreadHandle*>(handle);
    if (r.handles.count(threadHandle) == 0) return nullptr;
    return threadHandle->thread;
}

// The park check for a thread that is blocked in a wait: TerminateThread
// wakes it, and it must not return to its caller.
void parkIfTerminatedLocked(std::unique_lock<std::mutex>& lock) {
    // A thread that never obtained a record cannot have been terminated and passes straight
    // through. park releases the lock before it blocks.
    ThreadRecord* self = current.record.get();
    if (self != nullptr && self->terminated.load()) park(*self, &lock);
}

// True when the thread's queue holds a message of a kind in `mask`.
bool hasInputLocked(const ThreadRecord& thread, DWORD mask) {
    // Key and mouse kinds share the one input queue, so any of the three bits tests that queue.
    constexpr DWORD INPUT_KINDS = QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON;
    return ((mask & QS_POSTMESSAGE) != 0 && !thread.posted.empty()) ||
           ((mask & QS_SENDMESSAGE) != 0 && !thread.incoming.empty()) ||
           ((mask & INPUT_KINDS) != 0 && !thread.input.empty());
}

// Thread handles, and with a wake mask other than 0 the calling thread's
// input too, as MsgWaitForMultipleObjects takes them.
DWORD waitForThreads(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds,
                     DWORD wakeMask) {
    parkIfTerminated();
    // A wait with no handles and no wake mask could never be satisfied.
    if (count == 0 && wakeMask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (count > 0 && handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Only MsgWaitForMultipleObjects passes a nonzero mask. currentThread may take r.mutex to
    // create a record, so it runs before the lock below is taken.
    const std::shared_ptr<ThreadRecord> self = wakeMask != 0 ? currentThread() : nullptr;
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    // Each handle is a thread or an event.
    std::vector<std::shared_ptr<ThreadRecord>> threads(count);
    std::vector<EventHandle*> events(count, nullptr);
    for (DWORD i = 0; i < count; ++i) {
        threads[i] = threadFromHandleLocked(r, handles[i]);
        if (!threads[i] && r.events.count(static_cast<EventHandle*>(handles[i])) != 0)
            events[i] = static_cast<EventHandle*>(handles[i]);
        if (!threads[i] && events[i] == nullptr) {
            lock.unlock();
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    const auto signaled = [&](DWORD i) {
        return threads[i] ? threads[i]->ended : events[i]->signaled;
    };
    // A satisfied wait resets the auto-reset events it waited for.
    const auto consume = [&](DWORD i) {
        if (events[i] != nullptr && !events[i]->manualReset) events[i]->signaled = false;
    };
    // Yields nullopt while the wait is unsatisfied. With waitAll, every handle must be signaled
    // and, if a mask is given, input must be present; then every auto-reset event is consumed.
    // Otherwise the lowest signaled index wins and only that event is consumed: with handles 0 and
    // 2 signaled the result is WAIT_OBJECT_0. Input alone gives WAIT_OBJECT_0 + count.
    auto outcome = [&]() -> std::optional<DWORD> {
        const bool input = self && hasInputLocked(*self, wakeMask);
        if (waitAll) {
            for (DWORD i = 0; i < count; ++i)
                if (!signaled(i)) return std::nullopt;
            if (wakeMask != 0 && !input) return std::nullopt;
            for (DWORD i = 0; i < count; ++i) consume(i);
            return WAIT_OBJECT_0;
        }
        for (DWORD i = 0; i < count; ++i) {
            if (signaled(i)) {
                consume(i);
                return WAIT_OBJECT_0 + i;
            }
        }
        if (input) return WAIT_OBJECT_0 + count;
        return std::nullopt;
    };
    // Computed once, so spurious wakeups do not stretch the timeout. The INFINITE branch never
    // reads it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // A message for this thread wakes the registry's condition while the
    // mark is set (see wakeForMessageLocked), so no wait has to poll.
    struct InputMark {
        ThreadRecord* thread;
        // The flag is set and cleared under r.mutex, and wakeForMessageLocked also runs under it,
        // so a message sent to this thread cannot slip past the mark.
        explicit InputMark(ThreadRecord* thread) : thread(thread) {
            if (thread != nullptr) thread->waitsForObjectsAndInput = true;
        }
        ~InputMark() {  // runs with the mutex held: the lock is released after
            if (thread != nullptr) thread->waitsForObjectsAndInput = false;
        }
    } mark(self.get());
    // Each pass checks for termination before the outcome, so a thread that endThreadLocked woke
    // parks instead of returning. threadEnded is notified when a thread ends, when an event is
    // raised, and when a message arrives for a marked thread.
    for (;;) {
        parkIfTerminatedLocked(lock);
        if (auto result = outcome()) return *result;
        if (milliseconds == INFINITE) {
            r.threadEnded.wait(lock);
            continue;
        }
        r.threadEnded.wait_until(lock, deadline);
        // The clock is compared against the deadline rather than relying on wait_until's status. A
        // final outcome check lets a handle that became signaled right at the deadline win over
        // WAIT_TIMEOUT.
        if (std::chrono::steady_clock::now() >= deadline) {
            parkIfTerminatedLocked(lock);
            if (auto result = outcome()) return *result;
            return WAIT_TIMEOUT;
        }
    }
}

}  // namespace

// Caller holds r.mutex. The shared threadEnded condition is notified only when the thread sits in
// an input-aware wait, so ordinary message traffic does not wake every waiter in the process.
void wakeForMessageLocked(Registry& r, ThreadRecord& thread) {
    thread.wake.notify_all();
    if (thread.waitsForObjectsAndInput) r.threadEnded.notify_all();
}

Registry& registry() {
    // Allocated once and never deleted, so it stays usable by code that runs during process exit
    // and thread exit.
    static Registry* const instance = new Registry;
    return *instance;
}

// The first call on a thread that _beginthreadex did not start, such as the main thread, creates
// its record. The reference points into the thread_local, so it is valid for the calling thread's
// lifetime.
const std::shared_ptr<ThreadRecord>& currentThread() {
    if (!current.record) {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        current.record = newThreadRecordLocked(r);
    }
    return current.record;
}

// The counterpart of parkIfTerminatedLocked for callers that hold no lock. Entry points call it
// first, so a terminated thread stops at its next platform call.
void parkIfTerminated() {
    ThreadRecord* self = current.record.get();
    if (self != nullptr && self->terminated.load()) park(*self, nullptr);
}

bool currentThreadTerminated() {
    ThreadRecord* self = current.record.get();
    return self != nullptr && self->terminated.load();
}

// Never returns. A held registry lock is released first so that other threads can go on. Nothing
// in the code notifies parkCondition, so the loop only absorbs spurious wakeups; parked is what
// isThreadParked reads.
void park(ThreadRecord& self, std::unique_lock<std::mutex>* lock) {
    if (lock != nullptr && lock->owns_lock()) lock->unlock();
    // Never destroyed: parked threads still wait on them while the process
    // runs its exit handlers.
    static std::mutex* const parkMutex = new std::mutex;
    static std::condition_variable* const parkCondition = new std::condition_variable;
    std::unique_lock<std::mutex> parkLock(*parkMutex);
    self.parked.store(true);
    for (;;) parkCondition->wait(parkLock);
}

// Caller holds r.mutex and passes destroyedWindows to forgetDisplayWindows after unlocking. A
// second call returns at once, so the first exit code stays. The map entry is erased only if it is
// this very record, so a newer record that reused the id is left alone.
void endThreadLocked(Registry& r, ThreadRecord& thread, DWORD exitCode,
                     std::vector<HWND>& destroyedWindows) {
    if (thread.ended) return;
    thread.ended = true;
    thread.exitCode = exitCode;
    auto entry = r.threads.find(thread.id);
    if (entry != r.threads.end() && entry->second.get() == &thread) r.threads.erase(entry);
    thread.hasQueue = false;
    thread.posted.clear();
    thread.input.clear();
    // Pending sends complete with result 0, so threads blocked sending to this one stop waiting.
    for (auto& sent : thread.incoming) completeSendLocked(*sent, 0);
    thread.incoming.clear();
    // Sends being handled right now: their senders stop waiting; the late
    // reply finds them done.
    for (auto& sent : thread.handling) completeSendLocked(*sent, 0);
    for (auto& window : thread.windows) {
        window->destroyed = true;
        window->timers.clear();
        r.windows.erase(window->handle);
        // Message-only windows have no display window, so only the others are listed.
        if (!window->messageOnly) destroyedWindows.push_back(window->handle);
    }
    // Breaks the window -> owner -> window cycle.
    thread.windows.clear();
    thread.wake.notify_all();
    r.threadEnded.notify_all();
}

// Called without r.mutex held.
void forgetDisplayWindows(const std::vector<HWND>& windows) {
    if (windows.empty()) return;
    for (HWND window : windows) display().destroyWindow(window);
}

}  // namespace platform

using namespace platform;

// The record and the handle are registered under the lock before pthread_create, so the handle can
// be waited on or resumed at once. A thread created suspended waits in threadEntry until
// ResumeThread brings the count to 0.
std::uintptr_t _beginthreadex(void* /*security*/, unsigned stackSize, unsigned (*start)(void*),
                              void* argument, unsigned initFlag, unsigned* threadId) {
    parkIfTerminated();
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Registry& r = registry();
    std::shared_ptr<ThreadRecord> thread;
    auto* handle = new ThreadHandle;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        thread = newThreadRecordLocked(r);
        thread->suspendCount = (initFlag & CREATE_SUSPENDED) != 0 ? 1 : 0;
        handle->thread = thread;
        r.handles.insert(handle);
    }
    // The id is known before the thread can run, suspended or not.
    if (threadId != nullptr) *threadId = thread->id;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Detached, so nothing joins it; the record, not the pthread, carries the exit code.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The requested size is raised to PTHREAD_STACK_MIN and rounded up to whole pages. With
    // 4096-byte pages and a smaller minimum, 70000 becomes 73728, which is 18 pages.
    if (stackSize != 0) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::size_t size = std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN);
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attributes, size);
    }
    auto* block = new StartBlock{thread, start, argument};
    pthread_t native;
    const int error = pthread_create(&native, &attributes, threadEntry, block);
    pthread_attr_destroy(&attributes);
    // Both registrations made above are undone, and the start block is deleted because threadEntry
    // never took it.
    if (error != 0) {
        delete block;
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.threads.erase(thread->id);
            r.handles.erase(handle);
        }
        delete handle;
        if (threadId != nullptr) *threadId = 0;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(handle);
}

// Returns the previous count, or -1 for an unknown handle. Resuming a thread that is not suspended
// returns 0 and changes nothing. Only the step down to 0 wakes threadEntry.
DWORD ResumeThread(HANDLE handle) {
    parkIfTerminated();
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    auto thread = threadFromHandleLocked(r, handle);
    if (!thread) {
        lock.unlock();
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    const DWORD previous = thread->suspendCount;
    if (previous > 0 && --thread->suspendCount == 0) thread->wake.notify_all();
    return previous;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    parkIfTerminated();
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    auto thread = threadFromHandleLocked(r, handle);
    if (!thread || exitCode == nullptr) {
        lock.unlock();
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = thread->ended ? thread->exitCode : STILL_ACTIVE;
    return TRUE;
}

// The record ends at once with exitCode, which releases waiters, senders and windows, but the
// native thread keeps running until its next platform call or its wakeup in a wait, where it
// parks. A thread that terminates itself parks here and never returns.
BOOL TerminateThread(HANDLE handle, DWORD exitCode) {
    parkIfTerminated();
    Registry& r = registry();
    std::shared_ptr<ThreadRecord> thread;
    std::vector<HWND> destroyed;
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        thread = threadFromHandleLocked(r, handle);
        if (!thread) {
            lock.unlock();
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Returns TRUE without touching the exit code or the last error.
        if (thread->ended) return TRUE;  // already over; its exit code stays
        // Set before the thread is woken, so that it parks instead of
        // returning from whatever wait it is in.
        thread->terminated.store(true);
        endThreadLocked(r, *thread, exitCode, destroyed);
    }
    forgetDisplayWindows(destroyed);
    if (thread.get() == current.record.get()) park(*thread, nullptr);
    return TRUE;
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES* /*security*/, BOOL manualReset, BOOL initialState,
                    LPCSTR name) {
    parkIfTerminated();
    // Only unnamed events are accepted.
    if (name != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* event = new EventHandle{manualReset != FALSE, initialState != FALSE};
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.events.insert(event);
    return event;
}

namespace {

// Only a change from clear to set notifies threadEnded. Setting an event that is already set, or
// clearing one, wakes nobody.
BOOL setEventState(HANDLE handle, bool signaled) {
    parkIfTerminated();
    Registry& r = registry();
    bool raised = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto* event = static_cast<EventHandle*>(handle);
        if (r.events.count(event) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        raised = signaled && !event->signaled;
        event->signaled = signaled;
    }
    // Nobody waits for an event that was set already: waking every waiting
    // thread of the process for nothing cost each queued pool job dearly.
    if (raised) r.threadEnded.notify_all();
    return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE event) { return setEventState(event, true); }

BOOL ResetEvent(HANDLE event) { return setEventState(event, false); }

// The handle is tried as an event, then as a thread handle, then as a file handle. Closing a
// thread handle frees only the handle; the record lives on while the thread or another holder
// keeps its shared_ptr.
BOOL CloseHandle(HANDLE handle) {
    parkIfTerminated();
    Registry& r = registry();
    auto* threadHandle = static_cast<ThreadHandle*>(handle);
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (auto* event = static_cast<EventHandle*>(handle); r.events.erase(event) != 0) {
            delete event;
            return TRUE;
        }
        // Set to null so that a pointer that is not a thread handle is never deleted below.
        if (r.handles.erase(threadHandle) == 0) threadHandle = nullptr;
    }
    if (threadHandle == nullptr) {
        if (platform::closeFileHandle(handle)) return TRUE;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete threadHandle;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    parkIfTerminated();
    return currentThread()->id;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
    return waitForThreads(count, handles, waitAll != FALSE, milliseconds, wakeMask);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    return waitForThreads(count, handles, waitAll != FALSE, milliseconds, 0);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // One handle with waitAll gives the same result as a wait for any.
    return waitForThreads(1, &handle, true, milliseconds, 0);
}

// True once the thread behind the handle has entered park; false for an unknown handle.
bool isThreadParked(HANDLE handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto thread = threadFromHandleLocked(r, handle);
    return thread && thread->parked.load();
}
