// One unit of work for the thread pool.
#pragma once

#include <functional>

#include "platform/win32.h"

// The work: takes the job's argument and returns the job result. A result
// of WTM_STOP (1025) or WORKER_DEAD ends the worker thread after the job.
using PoolJobFunction = DWORD (*)(void* argument);

// Heap record. Whoever takes it out of a queue or a message frees it: the
// worker right after calling the function, the pool when it discards queued
// jobs. Freeing a job never touches its argument.
struct PoolJob {
    PoolJobFunction function = nullptr;
    void* argument = nullptr;
};

// How a part of the Downloader hands work to its pool: `run(argument)` on a
// pool thread, or, for a job the pool discards unrun at its shutdown,
// `discard(argument)` (may be null) to free what the argument owns.
using PoolSubmit = std::function<bool(PoolJobFunction run, void (*discard)(void*), void* argument)>;
