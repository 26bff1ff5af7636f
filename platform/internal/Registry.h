// The shared state of threads, message queues and windows.
//
// One registry holds every thread record, every window and every window
// class, guarded by one mutex. Each thread record has its own condition
// variable, used with that mutex, on which only its own thread waits: it is
// signalled whenever something arrives that the thread may have to handle
// (a posted or input message, a sent message, a reply to its own send, a
// paint request, a resume, its termination).
//
// Rules for code in platform/:
// - never call a window procedure, a timer procedure or the display while
//   holding the registry mutex;
// - take currentThread() before locking (it may lock to make the record);
// - records are shared: a handle, a window or a sent message keeps the
//   thread record it refers to alive, so an abandoned thread never touches
//   freed memory of the platform.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/internal/DeviceContext.h"
#include "platform/internal/Park.h"
#include "platform/user.h"

namespace platform {

struct ThreadRecord;
struct WindowRecord;

// A message sent across threads, waiting in the owner's queue or being
// handled there. `done` and `result` are written once, under the mutex.
struct SentMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<ThreadRecord> sender;
    bool done = false;
    LRESULT result = 0;
};

struct ThreadRecord {
    explicit ThreadRecord(DWORD threadId) : id(threadId) {}

    const DWORD id;
    // Read without the mutex by the park check on the thread itself.
    std::atomic<bool> terminated{false};
    std::atomic<bool> parked{false};

    // Everything below is guarded by the registry mutex.
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD suspendCount = 0;
    bool hasQueue = false;
    std::deque<MSG> posted;  // thread and window messages, WM_QUIT in its place
    std::deque<MSG> input;   // keyboard and mouse, from the display
    std::deque<std::shared_ptr<SentMessage>> incoming;
    std::vector<std::shared_ptr<SentMessage>> handling;  // nested sends in progress
    std::vector<std::shared_ptr<WindowRecord>> windows;  // in creation order
    std::condition_variable wake;
    // Set while the thread is in MsgWaitForMultipleObjects, which waits on
    // the registry's condition rather than on `wake`.
    bool waitsForObjectsAndInput = false;
};

struct Timer {
    UINT elapse;
    DWORD due;  // GetTickCount() value, compared with wrap-around
    TIMERPROC procedure;
};

struct WindowRecord {
    HWND handle = nullptr;
    std::shared_ptr<ThreadRecord> owner;
    WNDPROC procedure = nullptr;
    std::string className;  // as the class was registered
    DWORD style = 0;
    DWORD exStyle = 0;
    bool messageOnly = false;
    RECT rect{};  // screen coordinates
    bool visible = false;
    bool needsPaint = false;
    bool destroying = false;  // WM_DESTROY is on its way: other threads see it gone
    bool destroyed = false;
    std::map<UINT_PTR, Timer> timers;
    HDC__ dc;
};

struct WindowClass {
    ATOM atom;
    std::string name;  // as registered; compared case-insensitively
    WNDPROC procedure;
    UINT style;
    HCURSOR cursor;
    HICON icon;
    HICON smallIcon;
};

// Thread handles as _beginthreadex hands them out.
struct ThreadHandle {
    std::shared_ptr<ThreadRecord> thread;
};

// Event objects as CreateEventA hands them out; guarded by the mutex.
struct EventHandle {
    bool manualReset = false;
    bool signaled = false;
};

struct Registry {
    std::mutex mutex;
    // Signalled whenever a thread ends or an event is set; waits use it.
    std::condition_variable threadEnded;
    std::unordered_map<DWORD, std::shared_ptr<ThreadRecord>> threads;  // not yet ended
    std::unordered_set<ThreadHandle*> handles;
    std::unordered_set<EventHandle*> events;
    std::unordered_map<HWND, std::shared_ptr<WindowRecord>> windows;  // not yet destroyed
    std::vector<WindowClass> classes;
    // Handles FindWindowA gave out for other processes' windows, with the
    // display's id of each.
    std::unordered_map<HWND, unsigned long> otherWindows;
    DWORD nextThreadId = 0x104;
    std::uintptr_t nextWindow = 0x10010;
    ATOM nextAtom = 0xC000;
};

// The one registry; never destroyed, so that threads still running at exit
// find it intact.
Registry& registry();

// The calling thread's record, made on first use (threads not started by
// _beginthreadex get their id here). Must not be called with the mutex held.
const std::shared_ptr<ThreadRecord>& currentThread();

// Whether the calling thread has been terminated (it is about to park).
bool currentThreadTerminated();
// Blocks the calling thread forever. Releases `lock` first.
[[noreturn]] void park(ThreadRecord& self, std::unique_lock<std::mutex>* lock);

// Marks `thread` ended with `exitCode`: it leaves the id table, its queue is
// dropped, messages sent to it return 0, its windows are gone (their handles
// are appended to `destroyedWindows` for the display) and every waiter is
// woken. Does nothing for a thread that has already ended.
void endThreadLocked(Registry& registry, ThreadRecord& thread, DWORD exitCode,
                     std::vector<HWND>& destroyedWindows);

// Wakes a thread that a new message in its queue concerns, wherever it waits.
void wakeForMessageLocked(Registry& registry, ThreadRecord& thread);

// Gives a sent message its result and wakes its sender, once.
void completeSendLocked(SentMessage& sent, LRESULT result);

// The window behind a handle, if it exists and is not yet destroyed.
std::shared_ptr<WindowRecord> findWindowLocked(Registry& registry, HWND window);

// Takes a window's timers, queued messages and pending sends away (the sends
// return 0). Used when a window is destroyed.
void dropWindowMessagesLocked(WindowRecord& window);

// Handles every message sent to the calling thread, in order. Called and
// returns with `lock` held; unlocks around each window procedure.
void handleSentMessagesLocked(ThreadRecord& self, std::unique_lock<std::mutex>& lock);

// Tells the display that windows are gone. Called without the mutex.
void forgetDisplayWindows(const std::vector<HWND>& windows);

// The modal loop's view of the queue: takes the next message like
// PeekMessageA with PM_REMOVE, but leaves a WM_QUIT at the head of the
// posted messages in place and reports it.
enum class ModalPeek { Empty, Message, Quit };
ModalPeek peekMessageForModalLoop(MSG* msg);

// Blocks until the calling thread has something to handle (a sent, posted or
// input message, a paint, a due timer) or `timeout` passes.
void waitForMessages(std::chrono::milliseconds timeout);

// Queues an input message for a window's thread (the display's keyboard and
// mouse events). FALSE for a window that does not exist.
BOOL postInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform
