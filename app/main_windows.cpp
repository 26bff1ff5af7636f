// The process entry on Windows: a GUI program, which takes no options.
#include "app/LauncherApp.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
    return launcherMain(instance, commandLine, showCommand);
}
