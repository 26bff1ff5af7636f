/*
 * Appends one line per call to a log file, opening it in append mode and closing it again each
 * time, with a local-time prefix from formatLogLine and a CR LF ending; clearLog truncates the
 * file to empty.
 */
#include "update/UpdateLog.h"

#include <cstdio>

#include "transfer/Paths.h"

void appendLogLine(const std::string& fileName, const char* format, ...) {
    char message[1024] = {};
    va_list args;
    va_start(args, format);
    wvsprintfA(message, format, args);
    va_end(args);

    ensureDirectory(fileName);
    // Binary mode keeps formatLogLine's CR LF exactly as written.
    std::FILE* file = crt::fopen(fileName.c_str(), "ab");
    if (file == nullptr) return;  // dropped on purpose: nothing else can be done
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::string line = formatLogLine(now, message);
    (void)crt::fwrite(line.data(), 1, line.size(), file);
    crt::fclose(file);
}

std::string formatLogLine(const SYSTEMTIME& time, const std::string& message) {
    char prefix[64];
    // The prefix is at most 27 characters, so it fits in 64.
    std::snprintf(prefix, sizeof prefix, "[%04d/%02d/%02d %02d:%02d:%02d(%03d)] ", time.wYear,
                  time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond,
                  time.wMilliseconds);
    return prefix + message + "\r\n";
}

void clearLog(const std::string& fileName) {
    ensureDirectory(fileName);
    // Opening with "wb" truncates an existing file to zero length.
    std::FILE* file = crt::fopen(fileName.c_str(), "wb");
    if (file != nullptr) crt::fclose(file);  // a failure is ignored by design
}
