// Every message number of the launcher, window and thread messages alike, so
// that none is given twice by mistake.
//
// Window messages go to the launcher window's queue; thread messages go to
// a pool worker's own queue and never reach a window. The two kinds never
// share a queue, so one number may serve both.
#pragma once

#include "platform/win32.h"

// ---------------------------------------------------------------- window messages
// A download notification: wParam the DownloadRequest, lParam the
// DownloadStatus (transfer/DownloadRequest.h).
constexpr UINT WM_DOWNLOAD_EVENT = WM_USER + 1;  // 1025
// An up-to-date check ended: wParam the entry's index and FILE_UP_TO_DATE,
// lParam the file's size (update/FileCheck.h).
constexpr UINT WM_FILE_CHECKED = WM_USER + 2;  // 1026
// The last file of the run settled while a download notification was
// handled: the run finishes (log upload, question) outside that handler.
// wParam and lParam are 0 (update/UpdateRun.h).
constexpr UINT WM_RUN_SETTLED = WM_USER + 3;  // 1027

// ---------------------------------------------------------------- thread messages
// Ends the worker at once (exit code WORKER_DEAD); wParam and lParam are 0
// (transfer/ThreadMessages.h has the stop check that jobs make).
constexpr UINT WTM_STOP = WM_USER + 1;  // 1025
// wParam: the worker's own WorkerThread record; lParam: a PoolJob. The
// worker runs the job, frees it, retires its record and ends with the job
// result (download/ThreadPool.h).
constexpr UINT WTM_RUN_ONCE = WM_USER + 2;  // 1026
// lParam: a PoolJob. The worker runs and frees it, and ends only when the
// result is a stop code.
constexpr UINT WTM_RUN = WM_USER + 3;  // 1027
// Treated like WTM_STOP; also the exit code of a worker that was stopped or
// terminated.
constexpr UINT WORKER_DEAD = 0xDEADDEADu;
