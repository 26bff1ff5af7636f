// The real Windows API, for the Windows build (see win32.h). Nothing of
// platform/ is compiled there; only these few names are added.
#pragma once

// clang-format off
// winsock2.h before windows.h, as libcurl's headers want it.
#include <winsock2.h>
#include <windows.h>
// clang-format on

// After windows.h: these need its types.
#include <bcrypt.h>
#include <fcntl.h>
#include <gdiplus.h>
#include <io.h>
#include <process.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

#define THREAD_CALL __stdcall
#define WTEXT(text) L##text

// The C runtime's file functions, which take ANSI paths here already.
namespace crt {
using ::_fseeki64;
using ::_ftelli64;
using ::fclose;
using ::fflush;
using ::fopen;
using ::fread;
using ::fseek;
using ::ftell;
using ::fwrite;
using ::remove;
using ::rename;
using ::setvbuf;
using _stat = struct ::_stat;
inline int _open(const char* path, int flags, int mode = 0) { return ::_open(path, flags, mode); }
inline int _fstat(int fd, _stat* status) { return ::_fstat(fd, status); }
inline int _close(int fd) { return ::_close(fd); }
inline int _open_osfhandle(std::intptr_t handle, int flags) {
    return ::_open_osfhandle(handle, flags);
}
inline std::FILE* _fdopen(int fd, const char* mode) { return ::_fdopen(fd, mode); }
}  // namespace crt
