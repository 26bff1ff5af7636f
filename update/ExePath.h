// Resolution of the launcher's file names against the directory of the
// running executable. Every file the launcher reads, writes or starts goes
// through exeRelativePath.
#pragma once

#include <string>

// `name` with a drive letter (second character ':') comes back unchanged.
// Otherwise one leading '\' or '/' is dropped and the rest is appended to
// the executable's directory; separators inside `name` are kept as they
// are. The directory is computed on the first call and kept for the rest of
// the process, so a later change of the current directory does not move
// it. Any thread may call.
std::string exeRelativePath(const std::string& name);

// The directory part of a module file name, with its trailing '\': every
// '/' becomes '\', and the name is cut just after the last '\' found at
// index 2 or above ("D:\launcher.exe" gives "D:\"). A name without such a
// '\' is returned whole.
std::string exeDirectoryOf(const std::string& moduleFileName);

// The rule of exeRelativePath for a given directory (as exeDirectoryOf
// returns it).
std::string exeRelativePathIn(const std::string& directory, const std::string& name);
