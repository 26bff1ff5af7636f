#include "transfer/ThreadMessages.h"

bool takeThreadMessage(UINT* message, WPARAM* wParam, LPARAM* lParam) {
    MSG msg{};
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    *message = msg.message;
    *wParam = msg.wParam;
    *lParam = msg.lParam;
    return true;
}

bool takeStopMessage() {
    // One filter per stop number: a range from WTM_STOP to WORKER_DEAD would
    // also take every ordinary message posted in between.
    MSG msg{};
    if (PeekMessageA(&msg, nullptr, WTM_STOP, WTM_STOP, PM_REMOVE)) return true;
    return PeekMessageA(&msg, nullptr, WORKER_DEAD, WORKER_DEAD, PM_REMOVE) != 0;
}

bool isStopMessage(UINT message) { return message == WTM_STOP || message == WORKER_DEAD; }

DWORD stopCode() { return WTM_STOP; }
