// Shell functions: starting programs and testing paths.
#pragma once

#include "platform/kernel.h"

// Starts `file` as a new process with the verb "open" (the only verb used).
// The argument vector is parsed from `parameters` (no shell involved); the
// working directory is inherited when `directory` is null. Returns a value
// greater than 32 on success, and 2 (not found), 5 (denied) or 31 (not
// executable) on failure.
HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                        INT showCommand);

// TRUE when the file or directory exists.
BOOL PathFileExistsA(LPCSTR path);
