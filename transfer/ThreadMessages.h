// The stop check that a job running on a pool thread makes in its own
// thread's queue, for the pool's stop messages (WTM_STOP, WORKER_DEAD; their
// numbers are in transfer/Messages.h).
#pragma once

#include "platform/win32.h"
#include "transfer/Messages.h"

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
