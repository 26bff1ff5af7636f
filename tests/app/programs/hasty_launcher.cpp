// The launcher's process entry with every time limit cut to seconds, so that
// the whole-program tests can show what the launcher does against stalled
// servers (it gives up, logs and asks) without waiting minutes. Everything
// else is launcher.exe as shipped.
#include "app/LauncherApp.h"
#include "transfer/TransferLimits.h"
#include "update/UpdateRun.h"

int main() {
    setTransferTimings(
        {.requestSeconds = 3, .connectSeconds = 2, .stallSeconds = 1, .stallBytesPerSecond = 1024});
    setRunTimings(
        {.probeBudgetMs = 5000, .giveUpMs = 4000, .retryDelayMs = 10, .retryDelayMaxMs = 50});
    char commandLine[] = "";
    return launcherMain(GetModuleHandleA(nullptr), commandLine, SW_SHOWNORMAL);
}
