// The one header the launcher's own code includes for the Windows API.
//
// On Windows it is the system's own headers; everywhere else it is the
// Windows subset of platform/, which gives the program the Windows
// behaviour it relies on. Program code uses only what both declare, plus the
// few names below that differ between the two: CALLBACK and THREAD_CALL
// (calling conventions of window procedures and thread entries), WTEXT (a
// wide literal, of WCHAR) and the C runtime's file functions under crt::.
#pragma once

#ifdef _WIN32
#include "platform/win32_windows.h"
#else
#include "platform/win32_linux.h"
#endif
