// A stand-in hall for the Windows scenarios: records the command line it was
// started with in varo-started.txt next to itself, then ends.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string record = path;
    record = record.substr(0, record.find_last_of('\\') + 1) + "varo-started.txt";
    if (FILE* file = std::fopen(record.c_str(), "ab")) {
        std::fprintf(file, "%s\n", commandLine);
        std::fclose(file);
    }
    return 0;
}
