// One unit of work for the thread pool.
#pragma once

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
