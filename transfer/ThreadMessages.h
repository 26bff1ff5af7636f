// The stop messages of the worker pool, and the stop check that a job
// running on a pool thread makes in its own thread's queue (the messages
// that hand work to a worker are in download/WorkerMessages.h).
//
// These are thread messages: they are posted to a worker's thread queue,
// never to a window. 1025 is also a window message number elsewhere in the
// launcher; the two never share a queue.
#pragma once

#include "platform/win32.h"

// Ends the worker at once (exit code WORKER_DEAD). wParam and lParam are 0.
constexpr UINT WTM_STOP = WM_USER + 1;  // 1025
// Treated like WTM_STOP; also the exit code of a worker that was stopped or
// terminated.
constexpr UINT WORKER_DEAD = 0xDEADDEADu;

// Removes the first message of the calling thread's queue, whatever it is,
// and copies its number and parameters out. Returns false, removing nothing,
// when the queue is empty. A message the caller does not act on is lost.
bool takeThreadMessage(UINT* message, WPARAM* wParam, LPARAM* lParam);

// Removes a stop message (WTM_STOP or WORKER_DEAD) from the calling thread's
// queue and returns true if there was one. Every other message stays queued
// in its order, so the check is safe on a thread that has a window (input,
// posted notifications and the quit message are left for its loop).
bool takeStopMessage();

// True for WTM_STOP and WORKER_DEAD: as messages, and as the results of jobs
// that end their worker.
bool isStopMessage(UINT message);

// The result a job returns after it gave up on a stop request, so that its
// worker ends after it: always WTM_STOP (1025), whichever stop message came.
DWORD stopCode();
