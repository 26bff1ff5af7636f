// Runs a program and records its whole 32-bit exit code, which the Linux
// side of Wine cuts to 8 bits: exit-code.exe RECORD PROGRAM writes the code
// of PROGRAM (started without arguments) as decimal text into RECORD.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    char commandLine[MAX_PATH + 2];
    std::snprintf(commandLine, sizeof commandLine, "\"%s\"", argv[2]);
    if (!CreateProcessA(argv[2], commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return 3;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (FILE* record = std::fopen(argv[1], "wb")) {
        std::fprintf(record, "%lu", static_cast<unsigned long>(code));
        std::fclose(record);
    }
    return 0;
}
