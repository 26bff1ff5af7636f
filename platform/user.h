// The user half of the Windows subset: window classes, windows, the window
// message queue, timers, message boxes, cursors, string and icon resources.
//
// A window belongs to the thread that created it; its messages are
// retrieved on that thread (see kernel.h for the retrieval order).
// SendMessageA to a window of the calling thread calls its procedure
// directly; to a window of another thread it queues the message and blocks
// until the owner has handled it (the owner handles sent messages whenever
// it is in GetMessageA, PeekMessageA, a modal loop, or waiting for a reply
// of its own). To a destroyed window or an ended thread it returns 0 at once.
#pragma once

#include "platform/kernel.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

using ATOM = WORD;
using HMENU = void*;

// What WM_NCCREATE and WM_CREATE carry in lParam.
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;

// Messages.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;

constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_ESCAPE = 0x1B;

// Styles and show commands.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int COLOR_WINDOW = 5;
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
// Parent of a message-only window: no display, only a message target.
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-3));

// Message boxes.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// System cursors.
inline const LPCSTR IDC_ARROW = MAKEINTRESOURCEA(32512);
inline const LPCSTR IDC_HAND = MAKEINTRESOURCEA(32649);

inline WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }

// Class names compare case-insensitively; a name registered twice fails
// with ERROR_CLASS_ALREADY_EXISTS.
ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
// The window belongs to the calling thread (which gets its message queue
// here). Sends WM_NCCREATE and WM_CREATE (lParam a CREATESTRUCTA) before it
// returns; a WM_NCCREATE result of 0 or a WM_CREATE result of -1 destroys the
// window and gives null. Parent HWND_MESSAGE makes a message-only window.
// CW_USEDEFAULT places a pop-up window at 0, 0 with no size.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
// Only on the owner thread. Sends WM_DESTROY, then WM_NCDESTROY; kills the
// window's timers and drops its queued messages. From the moment it starts,
// messages sent to the window from other threads return 0 at once. The
// windows of a thread that ends are destroyed with it (no messages).
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// WM_NCCREATE: TRUE; WM_PAINT validates the window; WM_CLOSE destroys it;
// 0 for everything else.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Returns whether the window was visible. A window that becomes visible needs
// painting: WM_PAINT comes when nothing more urgent is queued, until
// BeginPaint (or DefWindowProcA) validates it.
BOOL ShowWindow(HWND window, int showCommand);
// A top-level window of the class `className` (ASCII case ignored): one of
// this process's, else another process's window that the display shows
// (none without a display). `windowName` must be null. Null when there is
// none.
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
// Also takes a handle of another process's window from FindWindowA, which it
// raises and activates.
BOOL SetForegroundWindow(HWND window);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);
int GetSystemMetrics(int index);

// Generates no character messages.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of a window of the calling thread; a WM_TIMER with a
// TIMERPROC in lParam calls that instead. Thread messages go nowhere.
LRESULT DispatchMessageA(const MSG* msg);
// A null window posts to the calling thread's own queue.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues WM_QUIT after the messages already posted.
void PostQuitMessage(int exitCode);
// Blocks across threads (see the top of this header); the result is the
// procedure's, or 0 when the window or its thread is gone.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A due timer yields one WM_TIMER when nothing more urgent is queued; it does
// not pile up. Returns the id (non-zero) or 0. Only for windows of the
// calling thread (no thread timers); periods under 10 ms are raised to 10.
// Setting an id again replaces the timer.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC timerFunc);
BOOL KillTimer(HWND window, UINT_PTR id);

// Every window has one device context, valid while the window exists.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// System cursors only (null instance): IDC_ARROW and IDC_HAND.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// Returns the previous cursor (null before the first call).
HCURSOR SetCursor(HCURSOR cursor);

// Modal: while it is open the thread keeps handling its messages (posted
// messages, timers, sent messages). A quit message met inside ends the box
// (IDCANCEL for MB_OKCANCEL, IDOK otherwise) and stays queued for the outer
// loop. Returns IDOK or IDCANCEL. Without a display the caption and text go
// to stderr as UTF-8 and the answer is IDOK for MB_OK, IDCANCEL for
// MB_OKCANCEL.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Upper-cases `length` UTF-16 units in place, as Windows folds the case of
// file names: the letters of the Latin, Greek and Cyrillic alphabets
// (accented ones included) and the full-width Latin letters; every other
// unit stays. Returns `length`.
DWORD CharUpperBuffW(LPWSTR text, DWORD length);

// String and icon resources compiled into the executable. LoadStringA
// copies at most bufferMax - 1 characters (CP936) and terminates; a missing
// string gives 0 and an empty buffer. LoadIconA gives null for a missing icon.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
