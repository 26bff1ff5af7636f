// The process entry on this platform: the launcher takes no options.
#include "app/LauncherApp.h"

int main() {
    char commandLine[] = "";
    return launcherMain(GetModuleHandleA(nullptr), commandLine, SW_SHOWNORMAL);
}
