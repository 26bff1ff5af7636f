// data\update.log: one CP936 line, time-stamped with the local time and
// ended by CR LF, per file that failed for good.
//
// Called from the GUI thread only, so the file needs no lock. Each line
// opens and closes the file. Every failure is dropped silently: the log is
// a courtesy to the operators and never stops a run.
#pragma once

#include <string>

#include "platform/win32.h"
#include "update/StateFile.h"

// Formats the message with the wvsprintfA rules (cut at 1023 characters) and
// appends it as one line to `fileName`, whose directory is made when
// missing.
void appendLogLine(const std::string& fileName, const char* format, ...);

// The line for `message` at `time`: "[YYYY/MM/DD hh:mm:ss(mmm)] ", the
// message, CR LF.
std::string formatLogLine(const SYSTEMTIME& time, const std::string& message);

// Empties `fileName`, creating it (and its directory) if needed.
void clearLog(const std::string& fileName);
