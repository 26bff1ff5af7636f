// The thread messages that hand work to a pool thread. The stop messages
// (WTM_STOP, WORKER_DEAD) live beside the stop check that jobs make, in
// transfer/ThreadMessages.h.
#pragma once

#include "platform/win32.h"
#include "transfer/ThreadMessages.h"

// wParam: the worker's own WorkerThread record; lParam: a PoolJob. The worker
// runs the job, frees it, retires its record and ends with the job result.
constexpr UINT WTM_RUN_ONCE = WM_USER + 2;  // 1026
// lParam: a PoolJob. The worker runs and frees it, and ends only when the
// result is a stop code.
constexpr UINT WTM_RUN = WM_USER + 3;  // 1027
