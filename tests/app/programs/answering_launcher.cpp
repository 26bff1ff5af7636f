// The launcher's process entry with a message-box answerer installed: the
// whole-program tests copy it into an installation to answer the question
// after failures with OK (argument "ok") or Cancel ("cancel"), which a
// headless run cannot do. Everything else is launcher.exe as shipped.
#include <cstring>

#include "app/LauncherApp.h"
#include "platform/testing.h"

int main(int argc, char** argv) {
    const bool ok = argc > 1 && std::strcmp(argv[1], "ok") == 0;
    setMessageBoxAnswerer([ok](HWND, const char*, const char*, UINT type) {
        if ((type & MB_OKCANCEL) == 0) return IDOK;
        return ok ? IDOK : IDCANCEL;
    });
    char commandLine[] = "";
    return launcherMain(GetModuleHandleA(nullptr), commandLine, SW_SHOWNORMAL);
}
