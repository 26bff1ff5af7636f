// launcher.exe as shipped, except that its https transfers trust only the
// certificate file named by LAUNCHER_BENCH_CERTIFICATES (when it is set): the
// benchmarks and the https tests serve with a certificate of their own
// making, which no system store holds.
#include <cstdlib>

#include "app/LauncherApp.h"
#include "transfer/TransferLimits.h"

int main() {
    if (const char* file = std::getenv("LAUNCHER_BENCH_CERTIFICATES"); file != nullptr && *file)
        setTrustedCertificates(file);
    char commandLine[] = "";
    return launcherMain(GetModuleHandleA(nullptr), commandLine, SW_SHOWNORMAL);
}
