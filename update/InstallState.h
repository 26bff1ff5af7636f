// data\install.ins: whether an update run has ever completed on this
// installation. The file holds the state as decimal text.
//
// Called from the GUI thread: read once at the start of a run, written at
// its end or on cancel. Failures are ignored by design.
#pragma once

#include <string>

constexpr int INSTALL_NONE = 0;        // nothing recorded (also: unreadable)
constexpr int INSTALL_INCOMPLETE = 1;  // the last run failed files or was cancelled
constexpr int INSTALL_COMPLETE = 2;    // a run completed without failures

// The state of exeRelativePath("data\\install.ins").
int readInstallState();
// Replaces that file's content with `state`, making the data folder when
// it is missing; a file that cannot be opened is ignored.
void writeInstallState(int state);

// The same on an explicit file. Reading takes optional white space and the
// decimal number at the start of the file, of which only the low 8 bits
// count; a missing or empty file, or one that does not start with a
// number, reads as INSTALL_NONE.
int readInstallState(const std::string& path);
void writeInstallState(const std::string& path, int state);
