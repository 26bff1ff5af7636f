// The kernel half of the Windows subset the launcher is written against:
// base types, last error, time, threads, critical sections, thread message
// queues, files and attributes, full paths, the module file name, profile
// (INI) functions, the ANSI code page (CP936), local time and formatting.
//
// Only what the launcher calls is here. Types keep their Windows widths.
// Narrow strings are CP936 ("ANSI"); file names are Windows-style ANSI
// paths (`\` or `/` separators, relative or absolute) and are converted to
// UTF-8 with `/` only where they reach the operating system.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------- types

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using CHAR = char;
using WCHAR = char16_t;  // one UTF-16 code unit
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;

#define DECLARE_LAUNCHER_HANDLE(name) \
    struct name##__;                  \
    using name = name##__*
DECLARE_LAUNCHER_HANDLE(HWND);
DECLARE_LAUNCHER_HANDLE(HINSTANCE);
DECLARE_LAUNCHER_HANDLE(HICON);
DECLARE_LAUNCHER_HANDLE(HBRUSH);
DECLARE_LAUNCHER_HANDLE(HDC);
DECLARE_LAUNCHER_HANDLE(HBITMAP);
DECLARE_LAUNCHER_HANDLE(HRSRC);
#undef DECLARE_LAUNCHER_HANDLE
using HMODULE = HINSTANCE;
using HGLOBAL = HANDLE;
using HCURSOR = HICON;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD MAX_PATH = 260;

// ---------------------------------------------------------------- last error
// Kept per thread, as on Windows.

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

DWORD GetLastError();
void SetLastError(DWORD code);

// ---------------------------------------------------------------- time

// Milliseconds since an arbitrary start, 32-bit, wrapping after ~49.7 days.
DWORD GetTickCount();
void Sleep(DWORD milliseconds);

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
void GetLocalTime(SYSTEMTIME* time);

// ---------------------------------------------------------------- module

// Null gives the running executable.
HMODULE GetModuleHandleA(LPCSTR moduleName);
// The executable's path (from /proc/self/exe) as ANSI with `\` separators.
// Returns the length without the terminator. When it does not fit, the name
// is cut at `size` - 1 characters and zero-terminated, and the result is
// `size` with ERROR_INSUFFICIENT_BUFFER, as on Windows.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// ---------------------------------------------------------------- paths and attributes

// Full path of `fileName` (made absolute against the current directory,
// `.` and `..` resolved, separators `\`). Returns the length written, or the
// size needed including the terminator when `bufferLength` is too small,
// or 0 on failure. `filePart`, when given, points at the last component.
DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// A symbolic link (a reparse point on Windows): the attributes describe the
// link itself, whose size is 0; nothing is followed.
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
// The current time as a FILETIME (100-nanosecond intervals since 1601, UTC),
// the unit of the files' time stamps.
void GetSystemTimeAsFileTime(FILETIME* time);

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

// Fails (FALSE, last error set) when the file does not exist. A symbolic
// link is not followed, as Windows does not follow a reparse point: it
// reads as FILE_ATTRIBUTE_REPARSE_POINT with size 0.
BOOL GetFileAttributesExA(LPCSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID info);
// Linux has no hidden attribute: setting it is accepted and not kept. The
// read-only mark of a symbolic link is not changed (nor its target's).
BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes);

struct SECURITY_ATTRIBUTES;
// FALSE with ERROR_ALREADY_EXISTS or ERROR_PATH_NOT_FOUND as on Windows.
BOOL CreateDirectoryA(LPCSTR pathName, SECURITY_ATTRIBUTES* security);

// Moves a file. Without MOVEFILE_REPLACE_EXISTING an existing target fails
// with ERROR_ALREADY_EXISTS; with it the target is replaced in one step
// (rename(2)): at every moment the name holds either the old file or the
// new one. Windows has no execute bit and runs any file named .exe; here
// the moved file takes the permission bits of the file it replaces, and a
// file moved to a new name ending in ".exe" (any case) gets 0755, any other
// 0644, both less the process's umask. MOVEFILE_WRITE_THROUGH also flushes
// the file and its directory to disk before returning.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x01;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x08;
BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);

// Opening a file as a handle: for locking it, and for the files the
// launcher must never write through a link (then handed to the runtime
// with _open_osfhandle). Read and/or write access, any sharing, and the
// creation modes below. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself
// rather than what it points to; here a symbolic link then fails to open
// (ERROR_CANT_ACCESS_FILE) as no program data can be read from one. CREATE_NEW
// never follows a link either: an existing name of any kind fails with
// ERROR_FILE_EXISTS. The handle is not inherited by processes the launcher
// starts.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x01;
constexpr DWORD FILE_SHARE_WRITE = 0x02;
constexpr DWORD FILE_SHARE_DELETE = 0x04;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
constexpr DWORD ERROR_CANT_ACCESS_FILE = 1920;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile);

// What an open file is: attributes, times, size and the number of names
// (hard links) it has.
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);

// Byte-range locks. As on Windows a lock belongs to its handle: it is
// released when that handle is closed or the process ends, never by closing
// another handle of the file, and it is never inherited. A handle opened for
// reading alone can lock too. Here an open-file-description lock on the
// region (for a handle that may write) and a flock of the whole file. Only
// exclusive locks; with LOCKFILE_FAIL_IMMEDIATELY a region locked by another
// handle fails at once with ERROR_LOCK_VIOLATION, without it the call waits.
// The offset is taken from `overlapped`.
constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x01;
constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x02;
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                OVERLAPPED* overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                  OVERLAPPED* overlapped);

// ---------------------------------------------------------------- code pages

constexpr UINT CP_ACP = 0;  // the ANSI code page: CP936
constexpr UINT CP_UTF8 = 65001;
// Fail with ERROR_NO_UNICODE_TRANSLATION instead of replacing bad input.
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;

// CP936 (or UTF-8) <-> UTF-16. A length of -1 includes the terminator.
// With a zero output size they return the size needed.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                        LPWSTR wide, int wideLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                        int multiByteLength, LPCSTR defaultChar, BOOL* usedDefaultChar);

// ---------------------------------------------------------------- profile (INI) files
// Windows semantics: names compare case-insensitively (ASCII); white space
// around names and values is trimmed; a value in matching quotes loses
// them; a value longer than the buffer is cut (size - 1 characters kept);
// a missing file, section or key yields the default; a key present with an
// empty value yields the empty string. Files are CP936 text. Lines starting
// with ';' and lines without '=' are ignored; of two sections or keys with
// the same name the first counts. A null section or key (the enumerating
// forms) is not supported and yields the default. Any thread may call.

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                               DWORD size, LPCSTR fileName);
// Every entry of the first section named `section`, in file order, as
// "key=value" strings (names and values trimmed, quotes kept) each ended by
// a zero, the list ended by one more. Returns the characters written, the
// last zero not counted; size - 2 when the buffer is too small (the list
// then ends at an entry boundary). Lines without '=' and comments are left
// out. A missing file or section gives an empty list.
DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR returned, DWORD size, LPCSTR fileName);

// Optional sign and decimal digits (wrapping modulo 2^32); a value that is
// not a number gives 0; a missing or empty value gives the default.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);

// ---------------------------------------------------------------- formatting
// The wsprintf subset: %d %i %u %x %X %c %s %% with the flags '-' and '0',
// a width, a precision (the most characters of a %s, the fewest digits of
// a number), and the 'l'/'h' size prefixes; any other conversion is copied
// as written. Output is cut at 1023 characters plus the terminator, as on
// Windows. %s takes a narrow string in the A forms and a UTF-16 string in
// the W form; a null %s prints "(null)".

int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);
int wsprintfA(LPSTR buffer, LPCSTR format, ...);
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);

// ---------------------------------------------------------------- threads

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD CREATE_SUSPENDED = 4;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// The runtime library's thread start. The id is written before the thread
// runs (the thread is created suspended when asked). Returns the handle,
// or 0 on failure. The thread's exit code is its start routine's result;
// GetExitCodeThread reports STILL_ACTIVE until then (also while suspended).
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*),
                              void* argument, unsigned initFlag, unsigned* threadId);
// Returns the previous suspend count, or (DWORD)-1 on failure.
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// Linux cannot kill one thread safely: the thread is marked ended with the
// given code (GetExitCodeThread reports it, waits see the thread ended, its
// windows are gone, messages sent to it return 0) and abandoned; the process
// exits without waiting for it. The abandoned thread keeps running until its
// next call into the thread, message-queue, window, wait, Sleep or
// critical-section functions, where it parks: it blocks there for the rest
// of the process and never returns to its caller, so it cannot go on
// touching objects that its owner frees. (A critical section it enters or
// leaves there is released first; one it holds while parked elsewhere stays
// held.) Its start routine's result, should it ever return, is ignored. A
// thread not yet resumed never runs.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
// Thread handles and file handles (CreateFileA).
BOOL CloseHandle(HANDLE handle);
// Threads not started by _beginthreadex get an id on their first call.
DWORD GetCurrentThreadId();

// Recursive, as on Windows.
struct CRITICAL_SECTION {
    void* impl;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// ---------------------------------------------------------------- message queues
// A thread gets its queue at its first PeekMessageA/GetMessageA (or when it
// creates a window). Before that, for an unknown id and for a thread that
// has ended, PostThreadMessageA fails with ERROR_INVALID_THREAD_ID.
// Retrieval order: sent messages (handled inside the call by the window
// procedure, whatever the filter, never returned), posted messages in the
// order posted (WM_QUIT among them), input, paint, timers. Any thread may
// post; only the owner retrieves.

struct POINT {
    LONG x;
    LONG y;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
constexpr DWORD QS_KEY = 0x0001;
constexpr DWORD QS_MOUSEMOVE = 0x0002;
constexpr DWORD QS_MOUSEBUTTON = 0x0004;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_PAINT = 0x0020;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_HOTKEY = 0x0080;
constexpr DWORD QS_ALLINPUT = 0x04FF;
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_USER = 0x0400;

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// A filter of 0, 0 takes every message; otherwise only min..max (inclusive),
// WM_QUIT included. A window filter takes only that window's messages.
BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage);
// Blocks; returns 0 for WM_QUIT, -1 on error, otherwise non-zero.
BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax);

// Events: manual-reset ones stay signaled until ResetEvent; auto-reset ones
// are reset by the wait they satisfy (one waiter each). Names are not
// supported. CloseHandle closes them.
HANDLE CreateEventA(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits for thread handles and events (1 to 64); a thread is signaled once it
// has ended. With waitAll it returns WAIT_OBJECT_0
// as soon as every thread has ended; without it WAIT_OBJECT_0 + the index of
// an ended thread; WAIT_TIMEOUT at the time-out. It dispatches no messages.
// WAIT_FAILED for a handle that is not open, or for no handles.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// The same, and input, as on Windows: with waitAll it returns WAIT_OBJECT_0
// only once every thread has ended *and* the calling thread's queue holds a
// message of the kinds in wakeMask (QS_POSTMESSAGE, QS_SENDMESSAGE, the
// input kinds); without waitAll it returns WAIT_OBJECT_0 + the index of an
// ended thread, or WAIT_OBJECT_0 + count when such a message is there. With
// no handles it waits for such a message. (Windows counts only messages that
// arrived since the queue was last looked at; here every unread one counts.)
// So a wait for threads alone must use WaitForMultipleObjects: with waitAll
// this one runs out its time-out unless a message comes. It dispatches no
// messages.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// ---------------------------------------------------------------- runtime library files
// The C runtime's file functions, taking ANSI paths. On Windows these are
// the runtime's own; here they map the path at the OS boundary. A read of
// a region that another process holds an fcntl lock on fails with last
// error ERROR_LOCK_VIOLATION, as reading a locked region does on Windows.

constexpr int _O_RDONLY = 0x0000;
constexpr int _O_WRONLY = 0x0001;
constexpr int _O_RDWR = 0x0002;
constexpr int _O_APPEND = 0x0008;
constexpr int _O_CREAT = 0x0100;
constexpr int _O_TRUNC = 0x0200;
constexpr int _O_BINARY = 0x8000;

namespace crt {

std::FILE* fopen(const char* path, const char* mode);
std::size_t fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
int fseek(std::FILE* stream, long offset, int origin);
long ftell(std::FILE* stream);
// Positions past 2 GiB: the runtime's fseek and ftell take and give a
// 32-bit long on Windows, and fail there.
int _fseeki64(std::FILE* stream, std::int64_t offset, int origin);
std::int64_t _ftelli64(std::FILE* stream);
int fclose(std::FILE* stream);
int fflush(std::FILE* stream);
int setvbuf(std::FILE* stream, char* buffer, int mode, std::size_t size);

// The flags are macros of the global namespace in the real runtime, so the
// program names them unqualified; crt:: has them too.
using ::_O_APPEND;
using ::_O_BINARY;
using ::_O_CREAT;
using ::_O_RDONLY;
using ::_O_RDWR;
using ::_O_TRUNC;
using ::_O_WRONLY;

// glibc's <sys/stat.h> makes st_mtime a macro; the runtime's structure has
// a field of that name, whichever header came first.
#pragma push_macro("st_mtime")
#undef st_mtime
struct _stat {
    std::uint32_t st_mode;
    std::int32_t st_size;
    std::int64_t st_mtime;
};
#pragma pop_macro("st_mtime")

int _open(const char* path, int flags, int mode = 0);
int _fstat(int fd, _stat* status);
int _close(int fd);
// A descriptor for a file handle of CreateFileA, which then belongs to the
// descriptor (closing it closes the handle); -1 on failure, the handle
// then still being the caller's.
int _open_osfhandle(std::intptr_t handle, int flags);
// A stream over a descriptor, which then belongs to the stream.
std::FILE* _fdopen(int fd, const char* mode);
int rename(const char* oldPath, const char* newPath);
int remove(const char* path);

}  // namespace crt

// ---------------------------------------------------------------- resources
// The resources the build compiles into the executable (platform/resources.h
// registers the table). Names and types are numeric ids (MAKEINTRESOURCEA)
// or strings ("IMAGE"); string types compare case-insensitively.

inline LPCSTR MAKEINTRESOURCEA(WORD id) {
    return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCSTR name) {
    return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}
inline const LPCSTR RT_STRING = MAKEINTRESOURCEA(6);
inline const LPCSTR RT_GROUP_ICON = MAKEINTRESOURCEA(14);

// Null when there is no such resource (last error 1813).
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The resource's bytes stay valid for the life of the process.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL resourceData);
BOOL FreeResource(HGLOBAL resourceData);
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
