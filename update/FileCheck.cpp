#include "update/FileCheck.h"

#include <memory>

#include "transfer/ThreadMessages.h"
#include "update/FileList.h"

namespace {

// Set on the worker by the stop test below: a stopped check posts nothing.
thread_local bool checkStopped = false;

bool stopRequested() {
    if (takeStopMessage()) checkStopped = true;
    return checkStopped;
}

}  // namespace

DWORD runFileCheck(void* argument) {
    const std::unique_ptr<FileCheck> check(static_cast<FileCheck*>(argument));
    checkStopped = false;
    DWORD size = 0;
    const int outcome = localFileChecksum(check->target, &size, check->checksum, &stopRequested);
    if (checkStopped) return stopCode();
    const WPARAM upToDate = outcome == 0 ? FILE_UP_TO_DATE : 0;
    // Posted, not sent: the worker goes on with the next job at once. A
    // window already gone takes nothing, and nothing is lost with it.
    (void)PostMessageA(check->window, WM_FILE_CHECKED, static_cast<WPARAM>(check->index) | upToDate,
                       static_cast<LPARAM>(size));
    return 0;
}

void discardFileCheck(void* check) { delete static_cast<FileCheck*>(check); }
