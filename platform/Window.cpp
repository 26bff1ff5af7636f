// Window classes and windows: creation and destruction, placement,
// visibility and painting, device contexts, timers, cursors and metrics.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/internal/CodePage.h"
#include "platform/internal/Display.h"
#include "platform/internal/Registry.h"
#include "platform/internal/Resources.h"
#include "platform/testing.h"
#include "platform/user.h"

namespace platform {

namespace {

// SetTimer clamps every period into this range; 0 or 5 ms become 10 ms.
constexpr UINT TIMER_MINIMUM = 10;  // ms; shorter periods are raised to it
constexpr UINT TIMER_MAXIMUM = 0x7FFFFFFF;

bool sameClassName(const std::string& registered, LPCSTR name) {
    // The two-range std::equal also compares lengths, so a prefix does not match. Case is folded
    // byte by byte with tolower.
    return std::equal(registered.begin(), registered.end(), name, name + std::strlen(name),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

// An integer atom matches by its low word, and a string matches the class name regardless of case.
// RegisterClassExA refuses duplicate names, so at most one class can match a given name.
const WindowClass* findClassLocked(Registry& r, LPCSTR name) {
    if (name == nullptr) return nullptr;
    for (const WindowClass& windowClass : r.classes) {
        if (IS_INTRESOURCE(name)
                ? windowClass.atom == LOWORD(reinterpret_cast<std::uintptr_t>(name))
                : sameClassName(windowClass.name, name))
            return &windowClass;
    }
    return nullptr;
}

// CW_USEDEFAULT places a pop-up window at 0, 0 with no size (its creation
// handler sizes it); other windows get a default place and size.
RECT initialRect(DWORD style, int x, int y, int width, int height, int screenWidth,
                 int screenHeight) {
    // On a 1920x1080 screen, an overlapped window with CW_USEDEFAULT width gets 1440x810. A
    // CW_USEDEFAULT x also resets y, and height is replaced only when width is CW_USEDEFAULT.
    const bool popup = (style & WS_POPUP) != 0;
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
        width = popup ? 0 : screenWidth * 3 / 4;
        height = popup ? 0 : screenHeight * 3 / 4;
    }
    return RECT{x, y, x + width, y + height};
}

// The window if it exists and belongs to the calling thread; sets the last
// error otherwise.
std::shared_ptr<WindowRecord> ownWindowLocked(Registry& r, HWND handle,
                                              const std::shared_ptr<ThreadRecord>& self,
                                              DWORD* error) {
    auto window = findWindowLocked(r, handle);
    if (!window) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return nullptr;
    }
    // Windows of other threads are refused with ERROR_ACCESS_DENIED.
    if (window->owner != self) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    return window;
}

// WM_NCCREATE refused: the window gets only WM_NCDESTROY.
BOOL destroyWindow(HWND handle, bool sendDestroy) {
    // Destroying the window is ordered: it is marked as destroying and its queued messages are
    // dropped under the lock; WM_DESTROY (unless sendDestroy is false) and WM_NCDESTROY then run
    // without the lock, so procedures can call back into the platform; finally it is unlinked.
    parkIfTerminated();
    const auto& self = currentThread();
    Registry& r = registry();
    std::shared_ptr<WindowRecord> window;
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        DWORD error = ERROR_SUCCESS;
        window = ownWindowLocked(r, handle, self, &error);
        if (!window) {
            lock.unlock();
            SetLastError(error);
            return FALSE;
        }
        // A nested DestroyWindow from a destroy handler returns TRUE and repeats nothing.
        if (window->destroying) return TRUE;  // called again from its own WM_DESTROY
        // From here on other threads see the window gone: their sends return 0
        // at once instead of waiting for a procedure that is shutting down.
        window->destroying = true;
        dropWindowMessagesLocked(*window);
    }
    if (sendDestroy) window->procedure(handle, WM_DESTROY, 0, 0);
    window->procedure(handle, WM_NCDESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        window->destroyed = true;
        // Whatever its destroy handlers posted to it goes too.
        dropWindowMessagesLocked(*window);
        r.windows.erase(handle);
        auto& owned = window->owner->windows;
        // This drops the owner's reference; the local window keeps the record alive until this
        // function returns.
        owned.erase(std::remove(owned.begin(), owned.end(), window), owned.end());
    }
    if (!window->messageOnly) display().destroyWindow(handle);
    return TRUE;
}

// Only their addresses matter, as two distinct cursor handles.
char arrowCursor;
char handCursor;
// The last cursor passed to SetCursor. It is atomic so that currentCursor can be read from any
// thread.
std::atomic<HCURSOR> cursorShown{nullptr};

}  // namespace

}  // namespace platform

using namespace platform;

// The name is checked against registered classes regardless of case, and a match fails with
// ERROR_CLASS_ALREADY_EXISTS. New classes take atoms from r.nextAtom in order, and the name is
// copied into a std::string.
ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXA) ||
        windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr ||
        IS_INTRESOURCE(windowClass->lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (findClassLocked(r, windowClass->lpszClassName) == nullptr) {
            const ATOM atom = r.nextAtom++;
            r.classes.push_back(WindowClass{
                atom, windowClass->lpszClassName, windowClass->lpfnWndProc, windowClass->style,
                windowClass->hCursor, windowClass->hIcon, windowClass->hIconSm});
            return atom;
        }
    }
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
}

// Under one lock the class and parent are looked up and the window is registered; then the display
// window is created; then WM_NCCREATE and WM_CREATE run on the calling thread. Only after both
// succeed is a visible window shown. A zero from WM_NCCREATE or a -1 from WM_CREATE destroys the
// window and returns null.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    parkIfTerminated();
    const auto& self = currentThread();
    const bool messageOnly = parent == HWND_MESSAGE;
    int screenWidth = 0;
    int screenHeight = 0;
    // The screen size is read before the registry lock is taken, so the display is not called
    // under it. Message-only windows skip the display and keep 0.
    if (!messageOnly) {
        screenWidth = display().screenWidth();
        screenHeight = display().screenHeight();
    }
    Registry& r = registry();
    auto window = std::make_shared<WindowRecord>();
    std::vector<std::string_view> icons;
    std::string registeredClass;
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        const WindowClass* windowClass = findClassLocked(r, className);
        DWORD error = ERROR_SUCCESS;
        if (windowClass == nullptr)
            error = ERROR_CANNOT_FIND_WND_CLASS;
        else if (parent != nullptr && !messageOnly && !findWindowLocked(r, parent))
            error = ERROR_INVALID_WINDOW_HANDLE;
        if (error != ERROR_SUCCESS) {
            lock.unlock();
            SetLastError(error);
            return nullptr;
        }
        // Handles step by 4 from r.nextWindow. FindWindowA draws from the same counter for other
        // processes' windows, so the two kinds of handle never collide.
        window->handle = reinterpret_cast<HWND>(r.nextWindow);
        r.nextWindow += 4;
        window->owner = self;
        window->procedure = windowClass->procedure;
        registeredClass = windowClass->name;
        window->className = registeredClass;
        for (HICON icon : {windowClass->icon, windowClass->smallIcon})
            if (std::string_view png = iconImage(icon); !png.empty()) icons.push_back(png);
        window->style = style;
        window->exStyle = exStyle;
        window->messageOnly = messageOnly;
        window->rect = initialRect(style, x, y, width, height, screenWidth, screenHeight);
        window->visible = !messageOnly && (style & WS_VISIBLE) != 0;
        window->needsPaint = window->visible;
        window->dc.window = window->handle;
        r.windows.emplace(window->handle, window);
        self->windows.push_back(window);
        // Creating a window gives the thread a message queue.
        self->hasQueue = true;
    }
    const HWND handle = window->handle;
    if (!messageOnly) {
        display().createWindow(handle, style, window->rect,
                               ansiToUtf8(windowName != nullptr ? windowName : ""), registeredClass,
                               icons);
    }
    // The initializer follows CREATESTRUCTA's member order, in which the height comes before the
    // width and y before x.
    CREATESTRUCTA create{param,
                         instance,
                         menu,
                         parent,
                         window->rect.bottom - window->rect.top,
                         window->rect.right - window->rect.left,
                         window->rect.top,
                         window->rect.left,
                         static_cast<LONG>(style),
                         windowName,
                         className,
                         exStyle};
    if (window->procedure(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0) {
        destroyWindow(handle, false);
        return nullptr;
    }
    if (window->procedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        destroyWindow(handle, true);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // A procedure that destroys its own window during WM_CREATE gets null back, although both
        // creation messages succeeded.
        if (window->destroyed || window->destroying) return nullptr;  // gone in its own WM_CREATE
    }
    if (window->visible) display().showWindow(handle, true);
    return handle;
}

BOOL DestroyWindow(HWND window) { return destroyWindow(window, true); }

BOOL IsWindow(HWND window) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return findWindowLocked(r, window) != nullptr;
}

// WM_PAINT goes through BeginPaint, which validates the window so that it is not asked to paint
// again. Every other message returns 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            if (BeginPaint(window, &paint) != nullptr) EndPaint(window, &paint);
            return 0;
        }
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        default:
            return 0;
    }
}

// Any command other than SW_HIDE shows the window. The result is the previous visibility, not
// success; message-only windows return FALSE without setting an error. Showing a hidden window
// marks it for painting and wakes its owner thread.
BOOL ShowWindow(HWND handle, int showCommand) {
    parkIfTerminated();
    Registry& r = registry();
    const bool show = showCommand != SW_HIDE;
    bool wasVisible = false;
    bool changed = false;
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        auto window = findWindowLocked(r, handle);
        if (!window) {
            lock.unlock();
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (window->messageOnly) return FALSE;
        wasVisible = window->visible;
        changed = wasVisible != show;
        window->visible = show;
        if (show && !wasVisible) {
            window->needsPaint = true;
            window->owner->wake.notify_all();
        }
    }
    if (changed) display().showWindow(handle, show);
    return wasVisible ? TRUE : FALSE;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    parkIfTerminated();
    // Only a search by class name is accepted; a window name or an integer atom fails.
    if (className == nullptr || IS_INTRESOURCE(className) || windowName != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Own windows come first, skipping message-only windows and windows being destroyed.
        for (const auto& [handle, window] : r.windows) {
            if (!window->messageOnly && !window->destroying &&
                sameClassName(window->className, className))
                return handle;
        }
    }
    // Another process's window is known only to the display.
    const unsigned long other = display().findOtherWindow(className);
    if (other == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    // A repeated lookup of the same foreign window returns the handle it was given before.
    for (const auto& [handle, id] : r.otherWindows)
        if (id == other) return handle;
    const HWND handle = reinterpret_cast<HWND>(r.nextWindow);
    r.nextWindow += 4;
    r.otherWindows.emplace(handle, other);
    return handle;
}

// A foreign handle is activated through the display. An own window must exist and not be
// message-only; otherwise the result is FALSE without a last error.
BOOL SetForegroundWindow(HWND handle) {
    parkIfTerminated();
    Registry& r = registry();
    unsigned long other = 0;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (auto found = r.otherWindows.find(handle); found != r.otherWindows.end()) {
            other = found->second;
        } else {
            auto window = findWindowLocked(r, handle);
            if (!window || window->messageOnly) return FALSE;
        }
    }
    if (other != 0) {
        display().activateOtherWindow(other);
        return TRUE;
    }
    display().activateWindow(handle);
    return TRUE;
}

BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint) {
    parkIfTerminated();
    Registry& r = registry();
    const RECT rect{x, y, x + width, y + height};
    bool messageOnly = false;
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        auto window = findWindowLocked(r, handle);
        if (!window) {
            lock.unlock();
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The rect is stored even for message-only windows; only other windows are moved on the
        // display.
        window->rect = rect;
        messageOnly = window->messageOnly;
        if (repaint && window->visible) {
            window->needsPaint = true;
            window->owner->wake.notify_all();
        }
    }
    if (!messageOnly) display().moveWindow(handle, rect);
    return TRUE;
}

// The client rect is the window's size at 0, 0; a window at 100,50,740,530 gives 0,0,640,480.
BOOL GetClientRect(HWND handle, RECT* rect) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto window = findWindowLocked(r, handle);
    if (!window || rect == nullptr) return FALSE;
    *rect =
        RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
    return TRUE;
}

BOOL GetWindowRect(HWND handle, RECT* rect) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto window = findWindowLocked(r, handle);
    if (!window || rect == nullptr) return FALSE;
    *rect = window->rect;
    return TRUE;
}

BOOL InvalidateRect(HWND handle, const RECT* /*rect*/, BOOL /*erase*/) {
    parkIfTerminated();
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    auto window = findWindowLocked(r, handle);
    if (!window) {
        lock.unlock();
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The whole window is repainted; a hidden one is painted once shown.
    window->needsPaint = true;
    if (window->visible) window->owner->wake.notify_all();
    return TRUE;
}

// Paints synchronously through SendMessageA, and only when the window is visible, needs painting
// and is not being destroyed; otherwise it returns TRUE and does nothing.
BOOL UpdateWindow(HWND handle) {
    parkIfTerminated();
    Registry& r = registry();
    bool paintNow = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto window = findWindowLocked(r, handle);
        if (!window) return FALSE;
        paintNow = window->visible && window->needsPaint && !window->destroying;
    }
    if (paintNow) SendMessageA(handle, WM_PAINT, 0, 0);
    return TRUE;
}

// Only the screen size is known; every other index gives 0.
int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return display().screenWidth();
        case SM_CYSCREEN:
            return display().screenHeight();
        default:
            return 0;
    }
}

UINT_PTR SetTimer(HWND handle, UINT_PTR id, UINT elapse, TIMERPROC timerFunc) {
    parkIfTerminated();
    const auto& self = currentThread();
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    DWORD error = ERROR_SUCCESS;
    auto window = ownWindowLocked(r, handle, self, &error);
    // A window that is being destroyed takes no new timers and reports an invalid handle.
    if (!window || window->destroying) {
        lock.unlock();
        SetLastError(window ? ERROR_INVALID_WINDOW_HANDLE : error);
        return 0;
    }
    // An elapse of 0 becomes 10 ms. The first due time, GetTickCount plus the period, wraps
    // together with the tick count.
    elapse = std::clamp(elapse, TIMER_MINIMUM, TIMER_MAXIMUM);
    // Setting an existing id again replaces it and starts its period anew.
    window->timers[id] = Timer{elapse, GetTickCount() + elapse, timerFunc};
    return id;
}

BOOL KillTimer(HWND handle, UINT_PTR id) {
    parkIfTerminated();
    const auto& self = currentThread();
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    DWORD error = ERROR_SUCCESS;
    auto window = ownWindowLocked(r, handle, self, &error);
    if (!window) {
        lock.unlock();
        SetLastError(error);
        return FALSE;
    }
    // An unknown id returns FALSE without setting an error.
    return window->timers.erase(id) != 0 ? TRUE : FALSE;
}

// The whole client area is the paint rect. The returned DC points into the window record and stays
// valid while that record lives.
HDC BeginPaint(HWND handle, PAINTSTRUCT* paint) {
    parkIfTerminated();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto window = findWindowLocked(r, handle);
    if (!window || paint == nullptr) return nullptr;
    *paint = PAINTSTRUCT{};
    paint->hdc = &window->dc;
    paint->rcPaint =
        RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
    window->needsPaint = false;  // validated: no WM_PAINT until invalidated again
    return paint->hdc;
}

BOOL EndPaint(HWND /*window*/, const PAINTSTRUCT* paint) { return paint != nullptr; }

// Every call for the same window returns the same DC object, and ReleaseDC only checks that it is
// non-null.
HDC GetDC(HWND handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto window = findWindowLocked(r, handle);
    return window ? &window->dc : nullptr;
}

int ReleaseDC(HWND /*window*/, HDC dc) { return dc != nullptr ? 1 : 0; }

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    // Only the system cursors exist; the launcher has no cursor resources.
    if (instance == nullptr && name == IDC_ARROW) return reinterpret_cast<HCURSOR>(&arrowCursor);
    if (instance == nullptr && name == IDC_HAND) return reinterpret_cast<HCURSOR>(&handCursor);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    const HCURSOR previous = cursorShown.exchange(cursor);
    // The display is told only when the cursor actually changes.
    if (previous != cursor) display().setCursor(cursor);
    return previous;
}

HCURSOR currentCursor() { return cursorShown.load(); }
