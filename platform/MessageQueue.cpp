// Message queues, shared by thread messages and window messages: posting,
// sending across threads, retrieval in Windows' order (sent, posted, input,
// paint, timers) and dispatching.

#include <algorithm>

#include "platform/internal/Registry.h"
#include "platform/testing.h"
#include "platform/user.h"

namespace platform {

namespace {

// A window filter of -1 takes only messages posted to the thread itself.
const HWND THREAD_MESSAGES_ONLY = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

// A null filter takes any window and THREAD_MESSAGES_ONLY takes only messages with no window. A
// range of 0..0 takes every message; otherwise the range is inclusive, so first > last takes
// nothing. Example: first = last = WM_TIMER lets only timer messages through.
bool matches(HWND window, UINT message, HWND filterWindow, UINT first, UINT last) {
    if (filterWindow == THREAD_MESSAGES_ONLY) {
        if (window != nullptr) return false;
    } else if (filterWindow != nullptr && window != filterWindow) {
        return false;
    }
    if (first == 0 && last == 0) return true;
    return message >= first && message <= last;
}

// A filter naming an unknown or destroyed window is rejected, so PeekMessageA and GetMessageA fail
// instead of waiting for messages that cannot come.
bool filterValidLocked(Registry& r, HWND filterWindow) {
    return filterWindow == nullptr || filterWindow == THREAD_MESSAGES_ONLY ||
           findWindowLocked(r, filterWindow) != nullptr;
}

// The difference is taken in DWORD and read as signed, so it survives GetTickCount wrapping.
// Example: due 0xFFFFFFF0, now 0x10 gives 0x20, which is 32 and so due. This holds while the
// distance stays under 2^31 ms.
bool timerDue(const Timer& timer, DWORD now) { return static_cast<LONG>(now - timer.due) >= 0; }

// Quit is only reported when the caller asks to leave WM_QUIT queued.
enum class Take { None, Message, Quit };

// Takes the next message other than a sent one, in retrieval order. A paint
// message stays until the window is validated; a timer message re-arms its
// timer from now, so a timer that fell behind yields one message, not one
// per missed period. With `leaveQuit`, a WM_QUIT that would come next stays
// queued and is reported instead.
Take takeLocked(ThreadRecord& self, MSG* out, HWND filterWindow, UINT first, UINT last, bool remove,
                bool leaveQuit) {
    // Posted messages come before input messages. Within each queue the first matching message is
    // taken, and earlier messages that do not match stay where they are.
    for (std::deque<MSG>* queue : {&self.posted, &self.input}) {
        for (auto it = queue->begin(); it != queue->end(); ++it) {
            if (!matches(it->hwnd, it->message, filterWindow, first, last)) continue;
            // Only a message that passes the filter is checked here, so a WM_QUIT behind a
            // matching message is not reported.
            if (leaveQuit && it->message == WM_QUIT) return Take::Quit;
            *out = *it;
            if (remove) queue->erase(it);
            return Take::Message;
        }
    }
    // Paint messages are built on demand rather than queued, which is why `remove` does not affect
    // them. Hidden windows and windows being destroyed never get one.
    for (const auto& window : self.windows) {
        if (!window->visible || !window->needsPaint || window->destroying) continue;
        if (!matches(window->handle, WM_PAINT, filterWindow, first, last)) continue;
        *out = MSG{window->handle, WM_PAINT, 0, 0, GetTickCount(), {}};
        return Take::Message;
    }
    // One reading of the clock is shared by every comparison below, so all timers are judged at
    // the same instant.
    const DWORD now = GetTickCount();
    HWND dueWindow = nullptr;
    UINT_PTR dueId = 0;
    Timer* dueTimer = nullptr;
    for (const auto& window : self.windows) {
        if (window->destroying) continue;
        if (!matches(window->handle, WM_TIMER, filterWindow, first, last)) continue;
        for (auto& [id, timer] : window->timers) {
            if (!timerDue(timer, now)) continue;
            // The longest overdue first.
            if (dueTimer == nullptr || static_cast<LONG>(timer.due - dueTimer->due) < 0) {
                dueWindow = window->handle;
                dueId = id;
                dueTimer = &timer;
            }
        }
    }
    if (dueTimer == nullptr) return Take::None;
    *out = MSG{dueWindow, WM_TIMER, dueId, reinterpret_cast<LPARAM>(dueTimer->procedure), now, {}};
    // A peek that does not remove the message leaves the timer due, so it shows up again. Example:
    // elapse 100, due 1000, now 1350 gives a new due of 1450.
    if (remove) dueTimer->due = now + dueTimer->elapse;
    return Take::Message;
}

// How long until the next timer that the filter lets through is due.
std::optional<std::chrono::milliseconds> untilNextTimerLocked(ThreadRecord& self, HWND filterWindow,
                                                              UINT first, UINT last) {
    // An overdue timer counts as 0 ms, so the wait returns at once. With no matching timer the
    // result is empty, and the caller then waits with no limit.
    const DWORD now = GetTickCount();
    std::optional<std::chrono::milliseconds> soonest;
    for (const auto& window : self.windows) {
        if (window->destroying) continue;
        if (!matches(window->handle, WM_TIMER, filterWindow, first, last)) continue;
        for (const auto& entry : window->timers) {
            const LONG left = std::max<LONG>(0, static_cast<LONG>(entry.second.due - now));
            const std::chrono::milliseconds wait(left);
            if (!soonest || wait < *soonest) soonest = wait;
        }
    }
    return soonest;
}

// The caller must hold the registry mutex through `lock`. Wakeups can be spurious or come from
// timeouts, so every caller loops and checks its queues again. A thread found terminated on waking
// parks with the lock handed over.
void waitLocked(ThreadRecord& self, std::unique_lock<std::mutex>& lock,
                std::optional<std::chrono::milliseconds> timeout) {
    if (timeout) {
        self.wake.wait_for(lock, *timeout);
    } else {
        self.wake.wait(lock);
    }
    if (self.terminated.load()) park(self, &lock);
}

// Requires the registry mutex. The message goes on the posted queue and the owning thread is
// woken.
void postLocked(ThreadRecord& thread, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    thread.posted.push_back(MSG{window, message, wParam, lParam, GetTickCount(), {}});
    wakeForMessageLocked(registry(), thread);
}

}  // namespace

// Completion happens at most once. A send already finished with 0, for example by
// dropWindowMessagesLocked, keeps that result. The sender's `wake` is the condition SendMessageA
// waits on.
void completeSendLocked(SentMessage& sent, LRESULT result) {
    if (sent.done) return;
    sent.done = true;
    sent.result = result;
    sent.sender->wake.notify_all();
}

// A destroyed window stays in the map but is treated as absent. The returned shared_ptr keeps the
// record alive while the caller uses it.
std::shared_ptr<WindowRecord> findWindowLocked(Registry& r, HWND window) {
    auto entry = r.windows.find(window);
    if (entry == r.windows.end() || entry->second->destroyed) return nullptr;
    return entry->second;
}

// Clears the window's timers, pending paint and its posted and input messages, while thread
// messages (null hwnd) stay. Sends still waiting for it complete with 0, so their senders'
// SendMessageA calls return.
void dropWindowMessagesLocked(WindowRecord& window) {
    window.timers.clear();
    window.needsPaint = false;
    ThreadRecord& owner = *window.owner;
    auto forWindow = [&](const MSG& msg) { return msg.hwnd == window.handle; };
    owner.posted.erase(std::remove_if(owner.posted.begin(), owner.posted.end(), forWindow),
                       owner.posted.end());
    owner.input.erase(std::remove_if(owner.input.begin(), owner.input.end(), forWindow),
                      owner.input.end());
    for (auto it = owner.incoming.begin(); it != owner.incoming.end();) {
        if ((*it)->window == window.handle) {
            completeSendLocked(**it, 0);
            it = owner.incoming.erase(it);
        } else {
            ++it;
        }
    }
}

// Runs queued sends in FIFO order until none remain, including ones that arrive while a procedure
// runs. The mutex is released around each procedure so the procedure can itself send, post or
// peek. On return the lock is held again.
void handleSentMessagesLocked(ThreadRecord& self, std::unique_lock<std::mutex>& lock) {
    Registry& r = registry();
    while (!self.incoming.empty()) {
        // The send is removed before the unlock, so a nested peek inside the procedure cannot run
        // it a second time.
        std::shared_ptr<SentMessage> sent = std::move(self.incoming.front());
        self.incoming.pop_front();
        if (sent->done) continue;
        // A sender that has ended waits for nothing, and whatever its
        // message points at may be gone with it.
        if (sent->sender->ended) {
            completeSendLocked(*sent, 0);
            continue;
        }
        auto window = findWindowLocked(r, sent->window);
        // A send whose window is gone, is being destroyed or belongs to another thread completes
        // with 0.
        if (!window || window->destroying || window->owner.get() != &self) {
            completeSendLocked(*sent, 0);
            continue;
        }
        // The procedure is read under the lock because the window record may change once the lock
        // is released.
        const WNDPROC procedure = window->procedure;
        self.handling.push_back(sent);
        lock.unlock();
        const LRESULT result = procedure(sent->window, sent->message, sent->wParam, sent->lParam);
        lock.lock();
        // The entry pushed above is still present here, so find never returns end.
        self.handling.erase(std::find(self.handling.begin(), self.handling.end(), sent));
        completeSendLocked(*sent, result);
        if (self.terminated.load()) park(self, &lock);
    }
}

// Behaves like PeekMessageA with no filter and PM_REMOVE, except that a WM_QUIT stays queued and
// is reported as Quit; MessageBoxA relies on this.
ModalPeek peekMessageForModalLoop(MSG* msg) {
    parkIfTerminated();
    const auto& self = currentThread();
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    self->hasQueue = true;
    handleSentMessagesLocked(*self, lock);
    switch (takeLocked(*self, msg, nullptr, 0, 0, true, true)) {
        case Take::Message:
            return ModalPeek::Message;
        case Take::Quit:
            return ModalPeek::Quit;
        case Take::None:
            break;
    }
    return ModalPeek::Empty;
}

// Returns at once if a send is queued or takeLocked would yield something. The probe passes
// remove=false, so nothing is consumed and no timer is re-armed. Otherwise it waits for the
// shorter of the timeout and the next timer: timeout 10 ms with a timer due in 4 waits 4 ms.
void waitForMessages(std::chrono::milliseconds timeout) {
    parkIfTerminated();
    const auto& self = currentThread();
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    MSG probe;
    if (!self->incoming.empty() ||
        takeLocked(*self, &probe, nullptr, 0, 0, false, false) != Take::None)
        return;
    const auto timer = untilNextTimerLocked(*self, nullptr, 0, 0);
    waitLocked(*self, lock, timer && *timer < timeout ? *timer : timeout);
}

// Input messages need a live window whose thread has not ended. They are retrieved after every
// posted message.
BOOL postInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto target = findWindowLocked(r, window);
    if (!target || target->owner->ended) return FALSE;
    target->owner->input.push_back(MSG{window, message, wParam, lParam, GetTickCount(), {}});
    wakeForMessageLocked(r, *target->owner);
    return TRUE;
}

}  // namespace platform

using namespace platform;

// Fails for an unknown thread, one that has never peeked or got a message, or one that has ended.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    parkIfTerminated();
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto entry = r.threads.find(threadId);
        // A thread has no queue before its first PeekMessageA or GetMessageA.
        if (entry != r.threads.end() && entry->second->hasQueue && !entry->second->ended) {
            postLocked(*entry->second, nullptr, message, wParam, lParam);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
}

// Even a call with bad arguments gives the thread a queue. Of `removeMessage` only the PM_REMOVE
// bit is read.
BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
    parkIfTerminated();
    const auto& self = currentThread();
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    self->hasQueue = true;
    if (msg == nullptr || !filterValidLocked(r, window)) {
        lock.unlock();
        SetLastError(msg == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Sent messages are handled whatever the filter says.
    handleSentMessagesLocked(*self, lock);
    return takeLocked(*self, msg, window, filterMin, filterMax, (removeMessage & PM_REMOVE) != 0,
                      false) == Take::Message;
}

// Returns -1 for bad arguments, 0 for WM_QUIT and 1 otherwise, through the BOOL type. The filter
// is checked again on each pass, so a filter window destroyed during the wait ends it with -1.
BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
    parkIfTerminated();
    const auto& self = currentThread();
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    self->hasQueue = true;
    for (;;) {
        if (msg == nullptr || !filterValidLocked(r, window)) {
            lock.unlock();
            SetLastError(msg == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        handleSentMessagesLocked(*self, lock);
        if (takeLocked(*self, msg, window, filterMin, filterMax, true, false) == Take::Message)
            return msg->message == WM_QUIT ? 0 : 1;
        // Sleeps until woken or until the next timer the filter lets through is due.
        waitLocked(*self, lock, untilNextTimerLocked(*self, window, filterMin, filterMax));
    }
}

// A null window posts a thread message to the calling thread and gives it a queue.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    parkIfTerminated();
    Registry& r = registry();
    if (window == nullptr) {
        const auto& self = currentThread();
        std::lock_guard<std::mutex> lock(r.mutex);
        self->hasQueue = true;
        postLocked(*self, nullptr, message, wParam, lParam);
        return TRUE;
    }
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto target = findWindowLocked(r, window);
        if (target && !target->owner->ended) {
            postLocked(*target->owner, window, message, wParam, lParam);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

void PostQuitMessage(int exitCode) {
    parkIfTerminated();
    const auto& self = currentThread();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    self->hasQueue = true;
    // In posted order: the loop sees every message posted before it first.
    postLocked(*self, nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

// On the owning thread the procedure is called directly with nothing queued. Otherwise the send is
// queued to the owner and this thread blocks until it completes. A target that is being destroyed
// or whose thread has ended gives 0 without setting an error.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    parkIfTerminated();
    const auto& self = currentThread();
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    auto target = findWindowLocked(r, window);
    if (!target) {
        lock.unlock();
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (target->owner == self) {
        const WNDPROC procedure = target->procedure;
        lock.unlock();
        return procedure(window, message, wParam, lParam);
    }
    if (target->destroying || target->owner->ended) return 0;
    auto sent = std::make_shared<SentMessage>(SentMessage{window, message, wParam, lParam, self});
    target->owner->incoming.push_back(sent);
    wakeForMessageLocked(r, *target->owner);
    // Drops this reference so the blocked sender does not hold the window record.
    target.reset();
    // While it waits, the thread handles what is sent to it, so that two
    // threads sending to each other do not deadlock.
    for (;;) {
        handleSentMessagesLocked(*self, lock);
        if (sent->done) return sent->result;
        // No timeout is needed: completeSendLocked notifies this thread's `wake`.
        waitLocked(*self, lock, std::nullopt);
    }
}

// A timer message that carries a procedure calls it with the current tick count and returns 0.
// Window messages go only to windows the calling thread owns.
LRESULT DispatchMessageA(const MSG* msg) {
    parkIfTerminated();
    if (msg == nullptr) return 0;
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        const auto procedure = reinterpret_cast<TIMERPROC>(msg->lParam);
        procedure(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (msg->hwnd == nullptr) return 0;  // a thread message has no procedure
    const auto& self = currentThread();
    Registry& r = registry();
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto target = findWindowLocked(r, msg->hwnd);
        if (target && target->owner == self) procedure = target->procedure;
    }
    if (procedure == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Does nothing and always reports success.
BOOL TranslateMessage(const MSG* /*msg*/) { return TRUE; }

// Test hook that injects a message into the target window's input queue.
BOOL injectInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return postInputMessage(window, message, wParam, lParam);
}

// Counts sends still queued for the thread, including any already completed that have not been
// popped yet; an unknown thread gives 0.
int sentMessagesWaiting(DWORD threadId) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto entry = r.threads.find(threadId);
    return entry == r.threads.end() ? 0 : static_cast<int>(entry->second->incoming.size());
}
