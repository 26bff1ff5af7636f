// Windows for the platform tests: one window class whose procedure records
// every message with how it arrived, and lets each test window answer
// messages its own way.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/win32.h"

namespace platformtest {

// How a message reached the procedure: called directly (a send, or the
// platform's own notifications) or through the loop's DispatchMessageA.
enum class Arrival { Sent, Dispatched };

struct Event {
    UINT message;
    Arrival arrival;
    WPARAM wParam = 0;

    bool operator==(const Event& other) const {
        return message == other.message && arrival == other.arrival && wParam == other.wParam;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << "{0x" << std::hex << event.message << std::dec
               << (event.arrival == Arrival::Sent ? " sent" : " dispatched")
               << " w=" << event.wParam << "}";
}

inline Event sent(UINT message, WPARAM wParam = 0) { return Event{message, Arrival::Sent, wParam}; }
inline Event dispatched(UINT message, WPARAM wParam = 0) {
    return Event{message, Arrival::Dispatched, wParam};
}

// One test window's behaviour and record. Outlives its window.
class TestWindow {
public:
    // Returns a result to stop the default processing.
    using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

    explicit TestWindow(Handler handler = nullptr) : handler_(std::move(handler)) {}
    ~TestWindow() {
        if (handle_ != nullptr && IsWindow(handle_)) DestroyWindow(handle_);
        forget();
    }

    // Creates the window on the calling thread.
    HWND create(DWORD style = WS_POPUP, HWND parent = nullptr);
    HWND handle() const { return handle_; }

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Events of the given messages only, in order.
    std::vector<Event> events(std::initializer_list<UINT> messages) const {
        std::vector<Event> selected;
        for (const Event& event : events())
            for (UINT message : messages)
                if (event.message == message) selected.push_back(event);
        return selected;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

    static LRESULT procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static ATOM registerClass();
    static constexpr const char* CLASS_NAME = "PlatformTestWindow";

private:
    void record(const Event& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    void forget();

    // Never destroyed: windows left to their threads outlive main.
    static std::mutex& tableMutex() {
        static auto* const mutex = new std::mutex;
        return *mutex;
    }
    static std::map<HWND, TestWindow*>& table() {
        static auto* const windows = new std::map<HWND, TestWindow*>;
        return *windows;
    }

    Handler handler_;
    HWND handle_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// The message the calling thread's loop is dispatching, so that the
// procedure can tell a dispatched message from one sent meanwhile.
inline thread_local const MSG* dispatching = nullptr;

// DispatchMessageA, marking the message as dispatched.
inline LRESULT dispatch(const MSG& msg) {
    const MSG* outer = dispatching;
    dispatching = &msg;
    const LRESULT result = DispatchMessageA(&msg);
    dispatching = outer;
    return result;
}

// Dispatches every message the calling thread has now. Returns the thread
// messages (no window) it met, WM_QUIT among them.
inline std::vector<MSG> pump() {
    std::vector<MSG> threadMessages;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.hwnd == nullptr) {
            threadMessages.push_back(msg);
            continue;
        }
        TranslateMessage(&msg);
        dispatch(msg);
    }
    return threadMessages;
}

inline ATOM TestWindow::registerClass() {
    static const ATOM atom = [] {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = &TestWindow::procedure;
        windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        windowClass.lpszClassName = CLASS_NAME;
        return RegisterClassExA(&windowClass);
    }();
    return atom;
}

inline HWND TestWindow::create(DWORD style, HWND parent) {
    registerClass();
    handle_ = CreateWindowExA(0, CLASS_NAME, "test", style, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                              parent, nullptr, nullptr, this);
    return handle_;
}

inline void TestWindow::forget() {
    std::lock_guard<std::mutex> lock(tableMutex());
    for (auto it = table().begin(); it != table().end();) {
        if (it->second == this)
            it = table().erase(it);
        else
            ++it;
    }
}

inline LRESULT TestWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TestWindow* self = nullptr;
    {
        std::lock_guard<std::mutex> lock(tableMutex());
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            table()[window] = static_cast<TestWindow*>(create->lpCreateParams);
        }
        auto entry = table().find(window);
        if (entry != table().end()) self = entry->second;
    }
    if (self == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    const bool isDispatch = dispatching != nullptr && dispatching->hwnd == window &&
                            dispatching->message == message && dispatching->wParam == wParam &&
                            dispatching->lParam == lParam;
    if (isDispatch) dispatching = nullptr;  // a nested message is not the dispatched one
    self->record(Event{message, isDispatch ? Arrival::Dispatched : Arrival::Sent, wParam});
    if (self->handler_) {
        if (auto result = self->handler_(window, message, wParam, lParam)) return *result;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace platformtest
